// Small MIDI files built from bytes, for the MIDI tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace midi_fixtures {

using Bytes = std::string;

// Each int keeps only its low 8 bits, so values are 0 to 255 as written.
inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Writes the low `size` bytes, most significant first: bigEndian(1000, 4) is 00 00 03 E8.
inline Bytes bigEndian(std::uint32_t value, int size) {
    Bytes out;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
    return out;
}

inline Bytes littleEndian32(std::uint32_t value) {
    Bytes out;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
    return out;
}

// Seven bits a byte, built from the low end by prepending, with 0x80 set on every byte but the
// last: 240 gives 81 70, and 0x0FFFFFFF, the largest four-byte value, gives FF FF FF 7F.
inline Bytes varLength(std::uint32_t value) {
    Bytes out(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

// A delta time and the event's bytes.
inline Bytes event(std::uint32_t delta, const Bytes& message) { return varLength(delta) + message; }
inline Bytes noteOn(int channel, int key, int velocity = 100) { return bytes({0x90 | channel, key, velocity}); }
inline Bytes noteOff(int channel, int key) { return bytes({0x80 | channel, key, 0}); }
// The meta event's length is fixed at 3, so only the low 24 bits of the value are written.
inline Bytes tempo(std::uint32_t microsecondsPerQuarter) {
    return bytes({0xFF, 0x51, 3}) + bigEndian(microsecondsPerQuarter, 3);
}
inline Bytes endOfTrack() { return bytes({0xFF, 0x2F, 0}); }

// The length written always matches the data, so a test that needs a false length builds its chunk
// header by hand.
inline Bytes chunk(const char* id, const Bytes& data) {
    return Bytes(id, 4) + bigEndian(static_cast<std::uint32_t>(data.size()), 4) + data;
}
// An SMPTE division is passed as (256 - fps) << 8 | ticks per frame; each field is written as its
// low 16 bits.
inline Bytes header(int format, int tracks, int division) {
    return chunk("MThd", bigEndian(static_cast<std::uint32_t>(format), 2) +
                             bigEndian(static_cast<std::uint32_t>(tracks), 2) +
                             bigEndian(static_cast<std::uint32_t>(division), 2));
}
inline Bytes track(const Bytes& events) { return chunk("MTrk", events); }

// An SMF inside a RIFF RMID file, after an odd-sized chunk that needs its pad byte.
inline Bytes rmid(const Bytes& smf) {
    // The three-byte DISP chunk is followed by its zero pad so the data chunk starts at an even
    // offset.
    Bytes body = Bytes("RMID", 4) + Bytes("DISP", 4) + littleEndian32(3) + Bytes("abc", 3) + Bytes(1, '\0') +
                 Bytes("data", 4) + littleEndian32(static_cast<std::uint32_t>(smf.size())) + smf;
    if (smf.size() % 2 != 0) body.push_back('\0');
    // The RIFF size counts the body, form type included, but not the RIFF chunk's own eight header
    // bytes.
    return Bytes("RIFF", 4) + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace midi_fixtures
