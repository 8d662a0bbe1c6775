// FLAC streams:
//   native      "fLaC", then the STREAMINFO block's header (type 0, 34 bytes)
//   behind tags the same after one or more ID3v2 tags
//   Ogg FLAC    an Ogg page that starts a stream ("OggS", version 0, the
//               beginning-of-stream flag) whose first packet opens with
//               0x7F "FLAC"; other codecs in Ogg are for their own rows
#include "mm/core/recognise.h"

#include <cstring>

namespace mm {
namespace {

constexpr std::size_t kStreamInfoBytes = 34;

// "fLaC" and a STREAMINFO header (the last-block flag may be set) at `offset`.
bool nativeStreamAt(const ProbeInput& input, std::int64_t offset) {
    unsigned char head[8];
    if (!input.readAt(offset, head, sizeof head)) return false;
    return std::memcmp(head, "fLaC", 4) == 0 && (head[4] & 0x7F) == 0 && head[5] == 0 && head[6] == 0 &&
           head[7] == kStreamInfoBytes;
}

// An Ogg page header: "OggS", version, flags, granule (8), serial (4),
// sequence (4), checksum (4), segment count, then the segment table.
constexpr std::size_t kOggPageHeader = 27;
constexpr unsigned char kOggFirstPage = 0x02;

}  // namespace

bool recogniseFlac(const ProbeInput& input) { return nativeStreamAt(input, 0); }

bool recogniseFlacBehindId3(const ProbeInput& input) {
    std::int64_t start = skipId3v2Tags(input, 0);
    return start > 0 && nativeStreamAt(input, start);
}

bool recogniseOggFlac(const ProbeInput& input) {
    if (!input.has(0, "OggS\0", 5) || input.headSize < kOggPageHeader) return false;
    if ((input.head[5] & kOggFirstPage) == 0) return false;
    std::size_t packet = kOggPageHeader + input.head[26];
    return input.has(packet,
                     "\x7F"
                     "FLAC",
                     5);
}

}  // namespace mm
