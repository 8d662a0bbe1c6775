// WavPack: a "wvpk" block header at byte 0 (or right after ID3v2 tags),
// checked as libwavpack checks it. A correction file (.wvc) opens with the
// same header; it is refused by the decoder, not here.
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/wavpack/wavpack_block.h"

namespace mm {
namespace {

int recogniseWavpack(const ProbeInput& input) {
    unsigned char header[kWavpackHeaderBytes];
    if (!input.readAt(input.tagsEnd, header, sizeof header) || !isWavpackBlockHeader(header)) return kScoreNone;
    return input.tagsEnd == 0 ? kScoreSignature : kScoreSignatureBehindTags;
}

}  // namespace

std::span<const DecoderRow> wavpackRows() {
    static constexpr DecoderRow kRows[] = {{"WavPack", "velto-wavpack", recogniseWavpack}};
    return kRows;
}

}  // namespace mm
