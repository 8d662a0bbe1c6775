// Speex in Ogg: an Ogg stream whose first packet is a Speex header, checked
// with its structure.
#include <span>

#include "mm/decode/common/ogg_first_packet.h"
#include "mm/decode/speex/speex_header.h"

namespace mm {
namespace {

int recogniseOggSpeex(const ProbeInput& input) {
    constexpr std::size_t kSegmentCountAt = 26, kLacingAt = 27;
    if (!oggFirstPacketStartsWith(input, "Speex   ", 8)) return kScoreNone;
    // The first packet sits alone on the first page, which the head holds.
    std::size_t packetAt = kLacingAt + input.head[kSegmentCountAt];
    SpeexHeaderFields fields;
    return scoreIf(input.headSize >= packetAt + kSpeexHeaderBytes &&
                       readSpeexHeader(input.head + packetAt, kSpeexHeaderBytes, fields),
                   kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> speexRows() {
    static constexpr DecoderRow kRows[] = {{"Ogg Speex", "velto-speex", recogniseOggSpeex}};
    return kRows;
}

}  // namespace mm
