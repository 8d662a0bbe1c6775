// Ogg Opus: an Ogg stream whose first packet is an "OpusHead" header.
#include <span>

#include "mm/decode/common/ogg_first_packet.h"

namespace mm {
namespace {

int recogniseOggOpus(const ProbeInput& input) {
    return scoreIf(oggFirstPacketStartsWith(input, "OpusHead", 8), kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> opusRows() {
    static constexpr DecoderRow kRows[] = {{"Ogg Opus", "velto-opus", recogniseOggOpus}};
    return kRows;
}

}  // namespace mm
