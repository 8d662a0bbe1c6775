// FLAC streams:
//   native      "fLaC", then the STREAMINFO block's header (type 0, 34 bytes)
//   behind tags the same after one or more ID3v2 tags
//   Ogg FLAC    an Ogg stream whose first packet opens with 0x7F "FLAC";
//               other codecs in Ogg are for their own rows
#include "mm/core/recognise.h"

#include <cstring>
#include <span>

#include "mm/decode/common/ogg_first_packet.h"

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

int recogniseFlac(const ProbeInput& input) {
    if (!nativeStreamAt(input, input.tagsEnd)) return kScoreNone;
    return input.tagsEnd == 0 ? kScoreSignature : kScoreSignatureBehindTags;
}

int recogniseOggFlac(const ProbeInput& input) {
    return scoreIf(oggFirstPacketStartsWith(input,
                                            "\x7F"
                                            "FLAC",
                                            5),
                   kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> flacRows() {
    static constexpr DecoderRow kRows[] = {
        {"FLAC", "velto-flac", recogniseFlac},
        {"Ogg FLAC", "velto-flac", recogniseOggFlac},
    };
    return kRows;
}

}  // namespace mm
