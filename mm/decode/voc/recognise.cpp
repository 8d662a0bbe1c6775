// Creative voice files: "Creative Voice File" followed by 0x1A.
#include "mm/core/recognise.h"

#include <span>

namespace mm {
namespace {

int recogniseVoice(const ProbeInput& input) {
    return scoreIf(input.has(0, "Creative Voice File\x1A", 20), kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> vocRows() {
    static constexpr DecoderRow kRows[] = {{"Creative voice", "velto-voc", recogniseVoice}};
    return kRows;
}

}  // namespace mm
