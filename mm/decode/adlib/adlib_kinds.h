// The kinds of AdLib music we play, told apart by the signature and fixed
// header fields at the start of the file. Shared by the recognisers (compiled
// into the layer, no library) and the decoder, which must play the kind the
// recogniser saw; so it is header-only and reads nothing but the bytes given.
//
//   kind            signature at 0                 fixed header checked
//   CMF             "CTMF", version 1.0 or 1.1     offsets inside the file, a tick rate
//   DRO version 1   "DBRAWOPL", 00 00 01 00        24-byte header complete
//   DRO version 2   "DBRAWOPL", 02 00 00 00        26 bytes and the register map complete
//   RAD             "RAD by REALiTY!!", 0x10/0x21  version byte present
//   RdosPlay RAW    "RAWADATA"                     clock word present
//   XSM             "ofTAZ!"                       1 to 3200 rows
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mm/decode/common/byte_order.h"

namespace mm::adlib {

enum class Kind { kNone, kCmf, kDro1, kDro2, kRad, kRaw, kXsm };

// A name for people and the trace.
inline const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::kCmf:
            return "Creative music file";
        case Kind::kDro1:
            return "DOSBox OPL capture version 1";
        case Kind::kDro2:
            return "DOSBox OPL capture version 2";
        case Kind::kRad:
            return "Reality AdLib Tracker song";
        case Kind::kRaw:
            return "RdosPlay OPL capture";
        case Kind::kXsm:
            return "eXtra Simple Music song";
        case Kind::kNone:
            break;
    }
    return "no AdLib music";
}

// The headers' fields are little-endian.
using mm::readLe16;
using mm::readLe32;

// CMF header: "CTMF", version (minor, major), then 16-bit offsets and rates;
// version 1.0 has a one-byte instrument count, 1.1 a 16-bit one and a tempo.
constexpr std::size_t kCmfInstrumentOffset = 6;
constexpr std::size_t kCmfMusicOffset = 8;
constexpr std::size_t kCmfTicksPerQuarter = 10;
constexpr std::size_t kCmfTicksPerSecond = 12;
constexpr std::size_t kCmfInstrumentCount = 36;
inline std::size_t cmfHeaderBytes(unsigned version) { return version == 0x0100 ? 37 : 40; }

// DRO version 1: length in milliseconds at 12, in bytes at 16, then a
// hardware type of one byte (early captures) or four.
constexpr std::size_t kDro1LengthBytes = 16;
constexpr std::size_t kDro1HeaderBytes = 24;
// DRO version 2: pairs at 12, milliseconds at 16, hardware, format,
// compression, the two delay codes and the register map's length at 25.
constexpr std::size_t kDro2LengthPairs = 12;
constexpr std::size_t kDro2ShortDelay = 23;
constexpr std::size_t kDro2LongDelay = 24;
constexpr std::size_t kDro2MapLength = 25;
constexpr std::size_t kDro2HeaderBytes = 26;

// True when `head` (of `size` bytes) begins with `magic`.
inline bool startsWith(const unsigned char* head, std::size_t size, const char* magic, std::size_t length) {
    return size >= length && std::memcmp(head, magic, length) == 0;
}

// A CMF header of a known version, complete, with a tick rate and offsets
// that lie past the header and, for the music, inside the file.
inline bool isCmf(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    if (!startsWith(head, size, "CTMF", 4) || size < 6) return false;
    unsigned version = readLe16(head + 4);
    if (version != 0x0100 && version != 0x0101) return false;
    std::size_t headerBytes = cmfHeaderBytes(version);
    if (size < headerBytes) return false;
    unsigned instruments = readLe16(head + kCmfInstrumentOffset);
    unsigned music = readLe16(head + kCmfMusicOffset);
    return instruments >= headerBytes && music >= headerBytes && music < fileSize &&
           readLe16(head + kCmfTicksPerSecond) != 0;
}

// The kind of AdLib music `head` (the file's first `size` bytes) starts,
// for a file of `fileSize` bytes; Kind::kNone for anything else.
inline Kind identify(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    if (isCmf(head, size, fileSize)) return Kind::kCmf;
    if (startsWith(head, size, "DBRAWOPL", 8) && size >= 12) {
        std::uint32_t version = readLe32(head + 8);
        if (version == 0x10000 && size >= kDro1HeaderBytes) return Kind::kDro1;
        if (version == 2 && size >= kDro2HeaderBytes && size >= kDro2HeaderBytes + head[kDro2MapLength])
            return Kind::kDro2;
        return Kind::kNone;
    }
    if (startsWith(head, size, "RAD by REALiTY!!", 16) && size >= 17 && (head[16] == 0x10 || head[16] == 0x21))
        return Kind::kRad;
    if (startsWith(head, size, "RAWADATA", 8) && size >= 10) return Kind::kRaw;
    // The player reads its first row even from a song of none.
    if (startsWith(head, size, "ofTAZ!", 6) && size >= 8 && readLe16(head + 6) >= 1 && readLe16(head + 6) <= 3200)
        return Kind::kXsm;
    return Kind::kNone;
}

}  // namespace mm::adlib
