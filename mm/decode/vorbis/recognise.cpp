// Ogg Vorbis: an Ogg stream whose first packet is a Vorbis identification
// header (packet type 1, then "vorbis").
#include <span>

#include "mm/decode/common/ogg_first_packet.h"

namespace mm {
namespace {

int recogniseOggVorbis(const ProbeInput& input) {
    return scoreIf(oggFirstPacketStartsWith(input, "\x01vorbis", 7), kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> vorbisRows() {
    static constexpr DecoderRow kRows[] = {{"Ogg Vorbis", "velto-vorbis", recogniseOggVorbis}};
    return kRows;
}

}  // namespace mm
