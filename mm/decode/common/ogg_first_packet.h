// The first packet of an Ogg stream names its codec ("\x01vorbis",
// "OpusHead", "\x7FFLAC"). The recognisers of Ogg codecs share this look.
#pragma once

#include <cstddef>
#include <cstring>

#include "mm/core/recognise.h"

namespace mm {

// True when the file starts with an Ogg page (version 0, first page of its
// stream) whose first packet begins with `magic` of `length` bytes. A codec's
// first packet sits alone on that page, so the head always holds it.
inline bool oggFirstPacketStartsWith(const ProbeInput& input, const void* magic, std::size_t length) {
    // Page header: "OggS", version, flags, granule (8), serial (4),
    // sequence (4), checksum (4), segment count, then the lacing values.
    constexpr std::size_t kSegmentCountAt = 26, kLacingAt = 27;
    constexpr unsigned char kContinued = 0x01, kFirstPage = 0x02;
    if (!input.has(0, "OggS", 4) || input.headSize <= kSegmentCountAt) return false;
    unsigned char version = input.head[4], flags = input.head[5];
    if (version != 0 || (flags & kFirstPage) == 0 || (flags & kContinued) != 0) return false;
    std::size_t segments = input.head[kSegmentCountAt];
    if (input.headSize < kLacingAt + segments) return false;
    // The first packet runs over lacing values of 255 up to a shorter one.
    std::size_t packetBytes = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        packetBytes += input.head[kLacingAt + i];
        if (input.head[kLacingAt + i] < 255) break;
    }
    return packetBytes >= length && input.has(kLacingAt + segments, magic, length);
}

}  // namespace mm
