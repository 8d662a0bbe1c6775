// The DOS games' MIDI kinds, told apart by the signature and the fixed part
// of the header at the start of the file. Shared by the recognisers (linked
// into the layer, no library) and the converters, which must read the kind
// the recogniser saw; so it is header-only and reads only the bytes given.
//
//   kind   signature at 0                       fixed header checked
//   MUS    "MUS" 1A                             at most 16 primary and 16 secondary
//                                               channels, the score after the
//                                               instrument list
//   XMI    "FORM" size "XDIR" "INFO"            then a "CAT " of form "XMID";
//          or "FORM" size "XMID"                then a "TIMB", "RBRN" or "EVNT" chunk
//   HMP    "HMIMIDIP"                           a track count of 1 to 32 at 0x30
//   HMI    "HMI-MIDISONG061595"                 a track count of 1 to 128 at 0xE4
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mm/decode/common/byte_order.h"

namespace mm::gamemidi {

enum class Kind { kNone, kMus, kXmi, kHmp, kHmi };

// A name for people and the trace.
inline const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::kMus:
            return "Doom music (MUS)";
        case Kind::kXmi:
            return "Miles extended MIDI (XMI)";
        case Kind::kHmp:
            return "HMI MIDI (HMP)";
        case Kind::kHmi:
            return "HMI song (HMI)";
        case Kind::kNone:
            break;
    }
    return "no game MIDI";
}

// MUS header: "MUS" 1A, then little-endian 16-bit fields: score length,
// score start, primary channels, secondary channels, instrument count, a
// reserved word, and the instrument list (a word each).
constexpr std::size_t kMusHeaderBytes = 16;
// The sound library behind MUS drives at most 16 channels of each kind.
constexpr std::uint32_t kMusMostChannels = 16;

// HMP header: "HMIMIDIP" and a version; the track count at 0x30 and the
// tick rate at 0x38 (both 32-bit little-endian); the tracks start at 0x308,
// or at 0x388 in the version of 1995 whose signature goes on "013195".
constexpr std::size_t kHmpTrackCountAt = 0x30;
constexpr std::size_t kHmpTickRateAt = 0x38;
constexpr std::size_t kHmpHeaderBytes = 0x40;
constexpr std::uint32_t kHmpMostTracks = 32;

// HMI header: "HMI-MIDISONG061595"; the tick rate (16-bit) at 0xD4, the
// track count (16-bit) at 0xE4 and the offset of the table of the tracks'
// offsets (32-bit) at 0xE8, all little-endian.
constexpr std::size_t kHmiTickRateAt = 0xD4;
constexpr std::size_t kHmiTrackCountAt = 0xE4;
constexpr std::size_t kHmiTrackTableAt = 0xE8;
constexpr std::size_t kHmiHeaderBytes = 0xEC;
constexpr std::uint32_t kHmiMostTracks = 128;

inline bool startsWith(const unsigned char* head, std::size_t size, std::size_t offset, const char* text) {
    std::size_t length = std::strlen(text);
    return size >= offset + length && std::memcmp(head + offset, text, length) == 0;
}

inline bool isMus(const unsigned char* head, std::size_t size) {
    if (!startsWith(head, size, 0, "MUS\x1a") || size < kMusHeaderBytes) return false;
    std::uint32_t scoreStart = readLe16(head + 6), instruments = readLe16(head + 12);
    return readLe16(head + 8) <= kMusMostChannels && readLe16(head + 10) <= kMusMostChannels &&
           scoreStart >= kMusHeaderBytes + 2 * instruments;
}

inline bool isXmi(const unsigned char* head, std::size_t size) {
    if (!startsWith(head, size, 0, "FORM")) return false;
    if (startsWith(head, size, 8, "XDIR")) return startsWith(head, size, 12, "INFO");
    return startsWith(head, size, 8, "XMID") &&
           (startsWith(head, size, 12, "TIMB") || startsWith(head, size, 12, "RBRN") ||
            startsWith(head, size, 12, "EVNT"));
}

inline bool isHmp(const unsigned char* head, std::size_t size) {
    if (!startsWith(head, size, 0, "HMIMIDIP") || size < kHmpHeaderBytes) return false;
    std::uint32_t tracks = readLe32(head + kHmpTrackCountAt);
    return tracks >= 1 && tracks <= kHmpMostTracks;
}

inline bool isHmi(const unsigned char* head, std::size_t size) {
    if (!startsWith(head, size, 0, "HMI-MIDISONG061595") || size < kHmiHeaderBytes) return false;
    std::uint32_t tracks = readLe16(head + kHmiTrackCountAt);
    return tracks >= 1 && tracks <= kHmiMostTracks;
}

// The kind of the file whose first `size` bytes are `head`.
inline Kind identify(const unsigned char* head, std::size_t size) {
    if (isMus(head, size)) return Kind::kMus;
    if (isXmi(head, size)) return Kind::kXmi;
    if (isHmp(head, size)) return Kind::kHmp;
    if (isHmi(head, size)) return Kind::kHmi;
    return Kind::kNone;
}

}  // namespace mm::gamemidi
