// Small AdLib songs built from bytes, for the AdLib tests: Creative music
// files, DOSBox OPL captures (versions 1 and 2) and a Reality AdLib Tracker
// song, each written from the public descriptions of its layout.
//
// Every song plays the same instrument, an organ-like tone that holds while
// its key is down and stops within a few milliseconds when released, so
// where sound is expected and where silence is can be told apart sharply.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace adlib_fixtures {

using Bytes = std::string;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}
inline Bytes le16(unsigned value) {
    return bytes({static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF)});
}
inline Bytes le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

inline Bytes varLength(std::uint32_t value) {
    Bytes out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// The instrument's registers, per operator: 0x20 (sustaining envelope,
// multiple 1), 0x40 (the modulator a little quieter), 0x60 (fastest attack,
// no decay), 0x80 (full sustain, fastest release), 0xE0 (sine wave); and
// the channel's 0xC0 (frequency modulation, some feedback).
struct Instrument {
    int characteristic[2] = {0x21, 0x21};
    int level[2] = {0x18, 0x00};
    int attackDecay[2] = {0xF0, 0xF0};
    int sustainRelease[2] = {0x0F, 0x0F};
    int wave[2] = {0, 0};
    int connection = 0x06;
};

// --- Creative music files --------------------------------------------------

// A note event as the song writes it; `offWithVelocityZero` chooses how a
// note ends: a note-on with velocity 0, or a note-off (0x8n).
struct CmfStyle {
    bool offWithVelocityZero = false;
};

inline Bytes cmfEvent(std::uint32_t delta, std::initializer_list<int> message) {
    return varLength(delta) + bytes(message);
}
inline Bytes cmfNoteOn(std::uint32_t delta, int channel, int key) {
    return cmfEvent(delta, {0x90 | channel, key, 100});
}
inline Bytes cmfNoteOff(std::uint32_t delta, int channel, int key, CmfStyle style) {
    return style.offWithVelocityZero ? cmfEvent(delta, {0x90 | channel, key, 0})
                                     : cmfEvent(delta, {0x80 | channel, key, 64});
}
inline Bytes cmfEndOfTrack(std::uint32_t delta) { return cmfEvent(delta, {0xFF, 0x2F, 0}); }

// A version 1.1 file: the 40-byte header, `instruments` copies of the
// instrument (16 bytes each), then `music`.
inline Bytes cmf(const Bytes& music, unsigned ticksPerSecond, unsigned ticksPerQuarter, int instruments = 3) {
    const unsigned instrumentOffset = 40;
    const unsigned musicOffset = instrumentOffset + 16 * static_cast<unsigned>(instruments);
    Bytes header = Bytes("CTMF", 4) + bytes({0x01, 0x01}) + le16(instrumentOffset) + le16(musicOffset) +
                   le16(ticksPerQuarter) + le16(ticksPerSecond) + le16(0) + le16(0) + le16(0);
    for (int channel = 0; channel < 16; ++channel) header.push_back(channel < 3 ? 1 : 0);
    header += le16(static_cast<unsigned>(instruments)) + le16(120);
    Bytes bank;
    for (int i = 0; i < instruments; ++i) {
        Instrument it;
        it.characteristic[0] = 0x21 + i;  // a different timbre each
        bank += bytes({it.characteristic[0], it.characteristic[1], it.level[0], it.level[1], it.attackDecay[0],
                       it.attackDecay[1], it.sustainRelease[0], it.sustainRelease[1], it.wave[0], it.wave[1],
                       it.connection, 0, 0, 0, 0, 0});
    }
    return header + bank + music;
}

// The test song at 96 ticks a second (48 a quarter: 120 beats a minute):
// a rest of a quarter second before its first event, then notes on three channels with three
// instruments; the same key is struck twice on channel 0, with a rest
// between; the track ends at 3 s.
//   sound: 0.25-0.75 s (ch 0), 1.25-1.75 s (ch 0, same key), 2.25-2.75 s (ch 1 and 2)
inline constexpr unsigned kCmfTicksPerSecond = 96;
inline constexpr double kCmfSongSeconds = 3.0;
inline Bytes cmfSong(CmfStyle style) {
    Bytes music = cmfEvent(24, {0xC0, 0}) + cmfEvent(0, {0xC1, 1}) + cmfEvent(0, {0xC2, 2}) + cmfNoteOn(0, 0, 60) +
                  cmfNoteOff(48, 0, 60, style) +                         // 0.25 to 0.75 s
                  cmfNoteOn(48, 0, 60) + cmfNoteOff(48, 0, 60, style) +  // 1.25 to 1.75 s
                  cmfNoteOn(48, 1, 64) + cmfNoteOn(0, 2, 67) +           // 2.25 s
                  cmfNoteOff(48, 1, 64, style) + cmfNoteOff(0, 2, 67, style) + cmfEndOfTrack(24);
    return cmf(music, kCmfTicksPerSecond, 48);
}

// --- DOSBox OPL captures ---------------------------------------------------

// One register write.
struct Write {
    int reg;
    int value;
};

// The writes that set the instrument on channel 0 and start or stop its
// note (A-4, block 4, frequency number 0x241 at the chip's rate).
inline std::vector<Write> instrumentWrites() {
    Instrument it;
    return {{0x01, 0x20},
            {0x20, it.characteristic[0]},
            {0x23, it.characteristic[1]},
            {0x40, it.level[0]},
            {0x43, it.level[1]},
            {0x60, it.attackDecay[0]},
            {0x63, it.attackDecay[1]},
            {0x80, it.sustainRelease[0]},
            {0x83, it.sustainRelease[1]},
            {0xE0, it.wave[0]},
            {0xE3, it.wave[1]},
            {0xC0, it.connection},
            {0xA0, 0x41}};
}
inline Write keyOn() { return {0xB0, 0x20 | 4 << 2 | 0x2}; }
inline Write keyOff() { return {0xB0, 4 << 2 | 0x2}; }

// A song as steps: register writes, then a delay in milliseconds.
struct Step {
    std::vector<Write> writes;
    unsigned delayMs;
};

// The test capture: a note from 0 to 0.5 s, a rest, a note from 1 to 1.5 s,
// a rest to 2 s, where it ends.
inline constexpr double kDroSongSeconds = 2.0;
inline std::vector<Step> droSong() {
    std::vector<Write> start = instrumentWrites();
    start.push_back(keyOn());
    return {{start, 500}, {{keyOff()}, 500}, {{keyOn()}, 500}, {{keyOff()}, 500}, {{{0xA0, 0x41}}, 0}};
}

// Version 1: "DBRAWOPL", version 0.1, length in milliseconds and in bytes,
// a four-byte hardware type (OPL2), then commands: 0 and 1 delay (one or
// two bytes follow, the delay less one), 4 escapes a register below 5, any
// other byte is a register and its value.
inline Bytes dro1(const std::vector<Step>& steps) {
    Bytes data;
    unsigned totalMs = 0;
    for (const Step& step : steps) {
        for (const Write& w : step.writes) {
            if (w.reg < 5) data += bytes({4});
            data += bytes({w.reg, w.value});
        }
        for (unsigned left = step.delayMs; left > 0;) {
            unsigned part = left > 65536 ? 65536 : left;
            data += part <= 256 ? bytes({0, static_cast<int>(part - 1)}) : bytes({1}) + le16(part - 1);
            left -= part;
        }
        totalMs += step.delayMs;
    }
    return Bytes("DBRAWOPL", 8) + le32(0x10000) + le32(totalMs) + le32(static_cast<std::uint32_t>(data.size())) +
           le32(0) + data;
}

// Version 2: "DBRAWOPL", version 2.0, pairs and milliseconds, hardware type
// (OPL2), format and compression 0, the short and long delay codes, and a
// register map; then pairs of a map index and a value.
inline Bytes dro2(const std::vector<Step>& steps) {
    std::vector<int> map;
    Bytes pairs;
    unsigned totalMs = 0;
    auto index = [&map](int reg) {
        for (std::size_t i = 0; i < map.size(); ++i)
            if (map[i] == reg) return static_cast<int>(i);
        map.push_back(reg);
        return static_cast<int>(map.size() - 1);
    };
    for (const Step& step : steps) {
        for (const Write& w : step.writes) pairs += bytes({index(w.reg), w.value});
        for (unsigned left = step.delayMs; left > 0;) {
            if (left <= 256) {
                pairs += bytes({0x7E, static_cast<int>(left - 1)});
                break;
            }
            unsigned units = left / 256 > 256 ? 256 : left / 256;  // the long code counts 256 ms
            pairs += bytes({0x7F, static_cast<int>(units - 1)});
            left -= units * 256;
        }
        totalMs += step.delayMs;
    }
    Bytes header = Bytes("DBRAWOPL", 8) + le16(2) + le16(0) + le32(static_cast<std::uint32_t>(pairs.size() / 2)) +
                   le32(totalMs) + bytes({0, 0, 0, 0x7E, 0x7F, static_cast<int>(map.size())});
    for (int reg : map) header.push_back(static_cast<char>(reg));
    return header + pairs;
}

// RdosPlay RAW: "RAWADATA", the timer's divisor of 1193180 Hz, then
// entries of a value and a register; register 0 waits `value` ticks, 2 with
// value 0 sets a new divisor from the next entry, 0xFFFF ends the song.
// The test capture is droSong() at 100 ticks a second (a divisor of 11932).
inline constexpr unsigned kRawDivisor = 11932;
inline double rawSongSeconds() { return 200 / (1193180.0 / kRawDivisor); }
inline Bytes raw(const std::vector<Step>& steps) {
    Bytes song = Bytes("RAWADATA", 8) + le16(kRawDivisor);
    for (const Step& step : steps) {
        for (const Write& w : step.writes) song += bytes({w.value, w.reg});
        for (unsigned ticks = step.delayMs / 10; ticks > 0; ticks -= ticks > 255 ? 255 : ticks)
            song += bytes({static_cast<int>(ticks > 255 ? 255 : ticks), 0});
    }
    return song + bytes({0xFF, 0xFF});
}

// XSM (eXtra Simple Music): "ofTAZ!", the number of rows, nine instruments
// of 16 bytes (the registers 0x20 to 0xE0 of the modulator and carrier in
// pairs, 0xC0, then five unused bytes), then each channel's rows in turn, a
// byte a row: octave * 12 + note, 0 for a rest. It plays 5 rows a second.
// The test song: a note on channel 0 on rows 0-2 and 5-7 of 10 (2 s).
inline constexpr double kXsmSongSeconds = 2.0;
inline Bytes xsmSong() {
    const int rows = 10;
    Instrument it;
    // No feedback: the player holds a rest as a key down at frequency 0,
    // which a modulator feeding back on itself would turn into a constant.
    it.connection = 0;
    Bytes song = Bytes("ofTAZ!", 6) + le16(rows);
    for (int i = 0; i < 9; ++i)
        song += bytes({it.characteristic[0], it.characteristic[1], it.level[0], it.level[1], it.attackDecay[0],
                       it.attackDecay[1], it.sustainRelease[0], it.sustainRelease[1], it.wave[0], it.wave[1],
                       it.connection, 0, 0, 0, 0, 0});
    for (int channel = 0; channel < 9; ++channel)
        for (int row = 0; row < rows; ++row)
            song.push_back(static_cast<char>(channel == 0 && row % 5 < 3 ? 4 * 12 + 9 : 0));
    return song;
}

// --- Reality AdLib Tracker -------------------------------------------------

// A version 1 song at 50 ticks a second and speed 6 (8 1/3 lines a second):
// one pattern with a note on line 0, its key released on line 8 and a
// pattern break on line 15, played from an order list that jumps back to
// its start, so the song loops after 16 lines (1.92 s).
//   "RAD by REALiTY!!", version 0x10, flags (speed), instruments (number,
//   11 register bytes; 0 ends), order list (length, entries; 0x80 + n
//   jumps to entry n), 32 pattern offsets, pattern data: a line byte (0x80
//   marks the last line), then per note a channel byte (0x80 marks the
//   last on the line), note and octave (15 releases the key), instrument
//   and effect (0xD breaks the pattern), and the effect's parameter.
inline constexpr double kRadLoopSeconds = 16 * 6 / 50.0;
// With `undefinedInstrument`, channel 1 also plays instrument 2, which the
// song does not define, on line 4.
inline Bytes radLoopingSong(bool undefinedInstrument = false) {
    Instrument it;
    Bytes song = Bytes("RAD by REALiTY!!", 16) + bytes({0x10, 6});
    // The same value for both operators of each register, so the order of
    // the pairs does not matter.
    song += bytes({1, it.characteristic[1], it.characteristic[1], 0, 0, it.attackDecay[0], it.attackDecay[0],
                   it.sustainRelease[0], it.sustainRelease[0], 0, 0, 0});
    song += bytes({0});           // end of the instruments
    song += bytes({2, 0, 0x80});  // order list: pattern 0, then jump to entry 0
    const unsigned patternOffset = static_cast<unsigned>(song.size()) + 64;
    song += le16(patternOffset);
    for (int i = 1; i < 32; ++i) song += le16(0);
    const int note = 4 << 4 | 10;          // octave 4, the tenth note
    song += bytes({0, 0x80, note, 0x10});  // line 0: channel 0, instrument 1
    if (undefinedInstrument) song += bytes({4, 0x80 | 1, note, 0x20});
    song += bytes({8, 0x80, 15, 0x00});               // line 8: key off
    song += bytes({0x80 | 15, 0x80, 0, 0x0D, 0x00});  // line 15: pattern break, last line
    return song;
}

// The same song in version 2 of the format: flags (speed; no beats a
// minute), an empty description, instruments (number, name length, name,
// algorithm, feedback, detune and riff speed, volume, four operators of
// five registers; 0 ends), the order list, then patterns (number, size in
// bytes, lines; 0xFF ends) and riffs (0xFF ends). A line byte (0x80 marks
// the last), then per channel a byte of flags: 0x80 last on the line, 0x40
// a note follows, 0x20 an instrument, 0x10 an effect and its parameter.
inline Bytes radLoopingSongVersion2() {
    Instrument it;
    Bytes song = Bytes("RAD by REALiTY!!", 16) + bytes({0x21, 6, 0});
    song += bytes({1, 0, 0, 0, 0, 64});
    for (int op : {1, 0})  // the first operator of a two-operator algorithm is its carrier
        song += bytes({it.characteristic[op], it.level[op], it.attackDecay[op], it.sustainRelease[op], it.wave[op]});
    song += Bytes(10, '\0') + bytes({0});  // two unused operators; the end of the instruments
    song += bytes({2, 0, 0x80});
    const int note = 4 << 4 | 10;
    Bytes lines = bytes({0, 0x80 | 0x40 | 0x20, note, 1}) + bytes({8, 0x80 | 0x40, 15}) +
                  bytes({0x80 | 15, 0x80 | 0x10, 0x0D, 0});
    song += bytes({0}) + le16(static_cast<unsigned>(lines.size())) + lines + bytes({0xFF});
    return song + bytes({0xFF});  // no riffs
}

}  // namespace adlib_fixtures
