// Small tracker modules built from bytes, for the tracker tests: 31- and
// 15-sample MODs, S3M and XM, each from the formats' public descriptions.
// Every song here uses one looped (or, for the 15-sample MOD, one-shot)
// square-wave sample, so that where it sounds and where it rests is plain.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tracker_fixtures {

using Bytes = std::string;

// One note or effect in a pattern. `note` is a period for MOD, a packed
// octave/semitone (or 254 for a cut) for S3M, a note number 1-96 (97 for
// key off) for XM; 0 is none. Effects are each format's own numbers.
struct Cell {
    int row = 0;
    int channel = 0;
    int note = 0;
    int instrument = 0;
    int effect = 0;
    int param = 0;
};
using Pattern = std::vector<Cell>;

inline Bytes littleEndian(std::uint32_t value, int size) {
    Bytes out;
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

inline Bytes bigEndian(std::uint32_t value, int size) {
    Bytes out;
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// `text` cut or padded with zeros to `size` bytes.
inline Bytes field(const std::string& text, std::size_t size) {
    Bytes out = text.substr(0, size);
    out.resize(size, '\0');
    return out;
}

// Signed 8-bit square wave, `cycles` periods of 32 samples.
inline Bytes square(int cycles, int amplitude = 100) {
    Bytes out;
    for (int i = 0; i < 32 * cycles; ++i) out.push_back(static_cast<char>(i % 32 < 16 ? amplitude : -amplitude));
    return out;
}

// ---- ProTracker MOD, 4 channels -------------------------------------------
// Title (20), 31 or 15 sample headers of 30 bytes (name 22, length in words,
// finetune, volume, loop start and loop length in words, all big-endian),
// song length, restart byte, 128 orders, the signature (31-sample files
// only), patterns of 64 rows x 4 channels x 4 bytes, then signed 8-bit
// samples. A cell: sample high nibble and period's top 4 bits, the period's
// low byte, sample low nibble and effect, the effect's parameter.
constexpr int kPeriodC3 = 214;  // ProTracker's C-3: 7093789.2 / 428 Hz at the sample's rate
constexpr int kPeriodC2 = 428;
constexpr int kModSetVolume = 0xC, kModPatternBreak = 0xD, kModPositionJump = 0xB, kModSetSpeed = 0xF;

inline Bytes modPattern(const Pattern& cells) {
    Bytes data(64 * 4 * 4, '\0');
    for (const Cell& c : cells) {
        std::size_t at = static_cast<std::size_t>((c.row * 4 + c.channel) * 4);
        data[at] = static_cast<char>((c.instrument & 0xF0) | ((c.note >> 8) & 0x0F));
        data[at + 1] = static_cast<char>(c.note & 0xFF);
        data[at + 2] = static_cast<char>(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F));
        data[at + 3] = static_cast<char>(c.param);
    }
    return data;
}

// A MOD with one sample (looped over its whole length, or played once) and
// `patterns` in the order `orders`. Fifteen samples and no signature make a
// Soundtracker file.
inline Bytes mod(const std::vector<Pattern>& patterns, const std::vector<int>& orders, const Bytes& sample, bool looped,
                 bool fifteenSamples = false) {
    int sampleCount = fifteenSamples ? 15 : 31;
    auto words = static_cast<std::uint32_t>(sample.size() / 2);
    Bytes out = field("velto test song", 20);
    for (int i = 0; i < sampleCount; ++i) {
        if (i > 0) {
            out +=
                field("", 22) + bigEndian(0, 2) + bigEndian(0, 1) + bigEndian(0, 1) + bigEndian(0, 2) + bigEndian(1, 2);
            continue;
        }
        out += field("square", 22) + bigEndian(words, 2) + bigEndian(0, 1) + bigEndian(64, 1) + bigEndian(0, 2) +
               bigEndian(looped ? words : 1, 2);
    }
    out += static_cast<char>(orders.size());
    out += static_cast<char>(fifteenSamples ? 120 : 127);  // Soundtracker's default tempo byte; ProTracker's 127
    Bytes table(128, '\0');
    for (std::size_t i = 0; i < orders.size(); ++i) table[i] = static_cast<char>(orders[i]);
    out += table;
    if (!fifteenSamples) out += "M.K.";
    for (const Pattern& pattern : patterns) out += modPattern(pattern);
    return out + sample;
}

// ---- Scream Tracker 3 ------------------------------------------------------
// A 96-byte header (title 28, 0x1A, type 16, order/instrument/pattern
// counts, flags, tracker version, sample format 2 = unsigned, "SCRM" at 44,
// global volume, speed, tempo, master volume, ..., 32 channel settings),
// the orders, paragraph pointers (16-byte units) to the instruments and
// the patterns. A pattern is a 2-byte length and 64 packed rows: a byte
// naming the channel and which of note+instrument (32), volume (64) and
// effect+parameter (128) follow; 0 ends the row.
constexpr int kS3mNoteCut = 254;
constexpr int kS3mSetSpeed = 1, kS3mPositionJump = 2, kS3mPatternBreak = 3;

inline Bytes s3mPattern(const Pattern& cells) {
    Bytes rows;
    for (int row = 0; row < 64; ++row) {
        for (const Cell& c : cells) {
            if (c.row != row) continue;
            int what = c.channel | (c.note != 0 ? 32 : 0) | (c.effect != 0 ? 128 : 0);
            rows += static_cast<char>(what);
            if (c.note != 0) rows += Bytes{static_cast<char>(c.note), static_cast<char>(c.instrument)};
            if (c.effect != 0) rows += Bytes{static_cast<char>(c.effect), static_cast<char>(c.param)};
        }
        rows += '\0';
    }
    return littleEndian(static_cast<std::uint32_t>(rows.size() + 2), 2) + rows;
}

inline void padToParagraph(Bytes& out) { out.resize((out.size() + 15) / 16 * 16, '\0'); }

inline Bytes s3m(const std::vector<Pattern>& patterns, const std::vector<int>& orders, int speed, int tempo,
                 const Bytes& signedSample) {
    std::size_t orderCount = (orders.size() + 1) / 2 * 2;  // an even count, padded with "end"
    Bytes out = field("velto test song", 28) + '\x1A' + '\x10' + Bytes(2, '\0');
    out += littleEndian(static_cast<std::uint32_t>(orderCount), 2) + littleEndian(1, 2) +
           littleEndian(static_cast<std::uint32_t>(patterns.size()), 2);
    out += littleEndian(0, 2) + littleEndian(0x1320, 2) + littleEndian(2, 2) + "SCRM";
    out += Bytes{64, static_cast<char>(speed), static_cast<char>(tempo), static_cast<char>(0x80 | 48), 0, 0};
    out += Bytes(8, '\0') + littleEndian(0, 2);
    Bytes channels(32, static_cast<char>(255));
    channels[0] = 0;  // left 1
    channels[1] = 8;  // right 1
    out += channels;
    for (std::size_t i = 0; i < orderCount; ++i) out += static_cast<char>(i < orders.size() ? orders[i] : 255);
    std::size_t pointers = out.size();
    out += Bytes(2 * (1 + patterns.size()), '\0');
    padToParagraph(out);

    auto setPointer = [&](std::size_t index, std::size_t offset) {
        Bytes value = littleEndian(static_cast<std::uint32_t>(offset / 16), 2);
        out.replace(pointers + 2 * index, 2, value);
    };
    std::size_t instrument = out.size();
    setPointer(0, instrument);
    out += Bytes(80, '\0');
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        padToParagraph(out);
        setPointer(1 + i, out.size());
        out += s3mPattern(patterns[i]);
    }
    padToParagraph(out);
    std::size_t data = out.size();
    auto length = static_cast<std::uint32_t>(signedSample.size());
    Bytes header = Bytes(1, '\x01') + field("square.raw", 12) + static_cast<char>((data / 16) >> 16) +
                   littleEndian(static_cast<std::uint32_t>(data / 16), 2) + littleEndian(length, 4) +
                   littleEndian(0, 4) + littleEndian(length, 4) + Bytes{64, 0, 0, 1} + littleEndian(8363, 4) +
                   Bytes(12, '\0') + field("square", 28) + "SCRS";
    out.replace(instrument, header.size(), header);
    for (char s : signedSample) out += static_cast<char>(static_cast<unsigned char>(s) ^ 0x80);  // unsigned
    return out;
}

// ---- FastTracker 2 (XM) ----------------------------------------------------
// "Extended Module: ", name 20, 0x1A, tracker name 20, version 0x0104, a
// header of 276 bytes from offset 60 (song length, restart, channels,
// patterns, instruments, flags, speed, BPM, 256 orders), then patterns
// (header 9 bytes: its length, packing 0, rows, packed size; cells packed
// with a flag byte 0x80 | which of note, instrument, volume, effect,
// parameter follow), then instruments with their sample headers and
// delta-coded samples.
constexpr int kXmKeyOff = 97;
constexpr int kXmPositionJump = 0xB, kXmPatternBreak = 0xD;

inline Bytes xmPattern(const Pattern& cells, int rows, int channels) {
    Bytes data;
    for (int row = 0; row < rows; ++row) {
        for (int channel = 0; channel < channels; ++channel) {
            auto cell = std::find_if(cells.begin(), cells.end(),
                                     [&](const Cell& c) { return c.row == row && c.channel == channel; });
            if (cell == cells.end()) {
                data += '\x80';
                continue;
            }
            int flags = 0x80 | (cell->note ? 1 : 0) | (cell->instrument ? 2 : 0) | (cell->effect ? 8 | 16 : 0);
            data += static_cast<char>(flags);
            if (cell->note) data += static_cast<char>(cell->note);
            if (cell->instrument) data += static_cast<char>(cell->instrument);
            if (cell->effect) data += Bytes{static_cast<char>(cell->effect), static_cast<char>(cell->param)};
        }
    }
    return littleEndian(9, 4) + '\0' + littleEndian(static_cast<std::uint32_t>(rows), 2) +
           littleEndian(static_cast<std::uint32_t>(data.size()), 2) + data;
}

// `declaredLength`, when not 0, is the sample length the header claims in
// place of the sample's own.
inline Bytes xm(const std::vector<Pattern>& patterns, const std::vector<int>& orders, int rows, int speed, int bpm,
                const Bytes& signedSample, std::uint32_t declaredLength = 0) {
    constexpr int kChannels = 4;
    Bytes out = "Extended Module: " + field("velto test song", 20) + '\x1A' + field("velto fixtures", 20) +
                littleEndian(0x0104, 2) + littleEndian(276, 4);
    out += littleEndian(static_cast<std::uint32_t>(orders.size()), 2) + littleEndian(0, 2) +
           littleEndian(kChannels, 2) + littleEndian(static_cast<std::uint32_t>(patterns.size()), 2) +
           littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(static_cast<std::uint32_t>(speed), 2) +
           littleEndian(static_cast<std::uint32_t>(bpm), 2);
    Bytes table(256, '\0');
    for (std::size_t i = 0; i < orders.size(); ++i) table[i] = static_cast<char>(orders[i]);
    out += table;
    for (const Pattern& pattern : patterns) out += xmPattern(pattern, rows, kChannels);

    Bytes instrument = littleEndian(263, 4) + field("square", 22) + '\0' + littleEndian(1, 2) + littleEndian(40, 4);
    instrument.resize(263, '\0');  // key map, envelopes (none), vibrato, fade-out: all zero
    auto length = declaredLength != 0 ? declaredLength : static_cast<std::uint32_t>(signedSample.size());
    Bytes sampleHeader = littleEndian(length, 4) + littleEndian(0, 4) + littleEndian(length, 4) +
                         Bytes{64, 0, 1, static_cast<char>(128), 0, 0} + field("square", 22);
    Bytes deltas;
    char previous = 0;
    for (char s : signedSample) {
        deltas += static_cast<char>(s - previous);
        previous = s;
    }
    return out + instrument + sampleHeader + deltas;
}

// ---- Impulse Tracker ---------------------------------------------------------
// A 192-byte header ("IMPM", name 26, highlight, order/instrument/sample/
// pattern counts, tracker versions, flags, special, global and mix volume,
// speed, tempo, separation, pitch wheel depth, message length and offset,
// reserved, 64 channel pans and 64 channel volumes), the orders, then file
// offsets of the samples and patterns. A sample header is "IMPS", file name
// 12, 0, global volume, flags (1 present, 2 16-bit, 8 compressed), volume,
// name 26, convert (1 signed), default pan, length, loop begin and end,
// C5 speed, sustain loop begin and end, data offset, vibrato (4). A pattern
// is its packed length, 64 rows, 4 reserved bytes and the packed rows.
// One sample whose header claims `length` frames, with `dataBytes` zero
// bytes of data behind it, played once on the first row of 64.
inline Bytes itWithOneSample(std::uint32_t length, int flags, std::size_t dataBytes) {
    Bytes out = "IMPM" + field("velto test song", 26) + littleEndian(0x1004, 2) + littleEndian(2, 2) +
                littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2) + littleEndian(0x0214, 2) +
                littleEndian(0x0214, 2) + littleEndian(1, 2) + littleEndian(0, 2);
    out += Bytes{static_cast<char>(128), 48, 6, 125, static_cast<char>(128), 0};
    out += littleEndian(0, 2) + littleEndian(0, 4) + littleEndian(0, 4) + Bytes(64, 32) + Bytes(64, 64);
    out += Bytes{0, static_cast<char>(255)};  // orders: pattern 0, end
    std::size_t sampleAt = out.size() + 8, patternAt = sampleAt + 80, dataAt = patternAt + 8 + 69;
    out +=
        littleEndian(static_cast<std::uint32_t>(sampleAt), 4) + littleEndian(static_cast<std::uint32_t>(patternAt), 4);
    out += "IMPS" + field("square.raw", 12) + Bytes{0, 64, static_cast<char>(flags), 64} + field("square", 26) +
           Bytes{1, 32} + littleEndian(length, 4) + littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(8363, 4) +
           littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(static_cast<std::uint32_t>(dataAt), 4) + Bytes(4, 0);
    // Row 0, channel 1: note C-5 with sample 1; then 64 ends of rows.
    Bytes rows = Bytes{static_cast<char>(0x81), 0x03, 60, 1} + Bytes(65, '\0');
    out += littleEndian(static_cast<std::uint32_t>(rows.size()), 2) + littleEndian(64, 2) + littleEndian(0, 4) + rows;
    return out + Bytes(dataBytes, '\0');
}

// ---- The songs the tests play ------------------------------------------------
// Each with its length worked out from rows x speed x tempo (a tick lasts
// 2.5 / tempo seconds) and the spans where it sounds and where it rests.
struct Span {
    double from, to;  // seconds
};
struct Song {
    const char* name;
    Bytes bytes;
    double seconds;
    std::vector<Span> sounding, resting;
};

inline double rowSeconds(int speed, int tempo) { return speed * 2.5 / tempo; }

// 64 rows at speed 3 (set by an effect), tempo 125: a note on rows 0-15 and
// 32-47, silenced by volume 0 on rows 16 and 48.
inline Song fourChannelMod() {
    Pattern p = {{0, 0, kPeriodC3, 1, 0, 0},
                 {0, 3, 0, 0, kModSetSpeed, 3},
                 {16, 0, 0, 0, kModSetVolume, 0},
                 {32, 0, kPeriodC3, 1, 0, 0},
                 {48, 0, 0, 0, kModSetVolume, 0}};
    double row = rowSeconds(3, 125);
    return {"4-channel MOD",
            mod({p}, {0}, square(4), true),
            64 * row,
            {{0, 16 * row}, {32 * row, 48 * row}},
            {{16 * row, 32 * row}, {48 * row, 64 * row}}};
}

// A Soundtracker file: 15 samples, no signature, no effects, the default
// speed 6 and tempo 125. A one-shot note of 4096 samples at C-2 (8287 Hz,
// about 0.49 s) on rows 0 and 32.
inline Song fifteenSampleMod() {
    Pattern p = {{0, 0, kPeriodC2, 1, 0, 0}, {32, 1, kPeriodC2, 1, 0, 0}};
    double row = rowSeconds(6, 125);
    // Where a one-shot note ends depends on the Amiga clock emulated (PAL or
    // NTSC) and on the resampler's filter: a margin of 30 ms is left around it.
    double note = 4096 / (7093789.2 / (2 * kPeriodC2)), margin = 0.03;
    return {"15-sample MOD",
            mod({p}, {0}, square(128), false, true),
            64 * row,
            {{0, note - margin}, {32 * row, 32 * row + note - margin}},
            {{note + margin, 32 * row}, {32 * row + note + margin, 64 * row}}};
}

// Speed 3, tempo 150 from the header: notes on rows 0 and 24, cut on rows 12
// and 36; a pattern break on row 40 ends the song after 41 rows.
inline Song s3mSong() {
    Pattern p = {{0, 0, 0x50, 1, 0, 0},
                 {12, 0, kS3mNoteCut, 0, 0, 0},
                 {24, 1, 0x50, 1, 0, 0},
                 {36, 1, kS3mNoteCut, 0, 0, 0},
                 {40, 0, 0, 0, kS3mPatternBreak, 0}};
    double row = rowSeconds(3, 150);
    return {"S3M",
            s3m({p}, {0}, 3, 150, square(4)),
            41 * row,
            {{0, 12 * row}, {24 * row, 36 * row}},
            {{12 * row, 24 * row}, {36 * row, 41 * row}}};
}

// Patterns of 32 rows at speed 4, 100 BPM; notes on rows 0 and 16, key off
// (no envelope: silence at once) on rows 8 and 24.
inline Song xmSong() {
    Pattern p = {{0, 0, 49, 1, 0, 0}, {8, 0, kXmKeyOff, 0, 0, 0}, {16, 1, 49, 1, 0, 0}, {24, 1, kXmKeyOff, 0, 0, 0}};
    double row = rowSeconds(4, 100);
    return {"XM",
            xm({p}, {0}, 32, 4, 100, square(4)),
            32 * row,
            {{0, 8 * row}, {16 * row, 24 * row}},
            {{8 * row, 16 * row}, {24 * row, 32 * row}}};
}

// A MOD whose second pattern jumps back to the first on its row 15: played
// once through, it ends there, after 64 + 16 rows at speed 3, tempo 125.
inline Song loopingMod() {
    Pattern first = {{0, 0, kPeriodC3, 1, 0, 0}, {0, 3, 0, 0, kModSetSpeed, 3}, {8, 0, 0, 0, kModSetVolume, 0}};
    Pattern second = {{0, 1, kPeriodC3, 1, 0, 0}, {8, 1, 0, 0, kModSetVolume, 0}, {15, 2, 0, 0, kModPositionJump, 0}};
    double row = rowSeconds(3, 125);
    return {"looping MOD",
            mod({first, second}, {0, 1}, square(4), true),
            80 * row,
            {{0, 8 * row}, {64 * row, 72 * row}},
            {{8 * row, 64 * row}, {72 * row, 80 * row}}};
}

inline std::vector<Song> allSongs() {
    return {fourChannelMod(), fifteenSampleMod(), s3mSong(), xmSong(), loopingMod()};
}

}  // namespace tracker_fixtures
