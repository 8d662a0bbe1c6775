// Chip music: each kind by its signature at byte 0 and its header's fixed
// part (see chip_kinds.h); a gzip file only when it inflates to a VGM.
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/chip/chip_kinds.h"

namespace mm {
namespace {

template <chip::Kind kKind>
int signature(const ProbeInput& input) {
    return scoreIf(chip::identify(input.head, input.headSize, input.source.size()) == kKind, kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> chipRows() {
    using chip::Kind;
    static constexpr DecoderRow kRows[] = {
        {"VGM chip music", "velto-chip", signature<Kind::kVgm>},
        {"VGM chip music", "velto-chip", signature<Kind::kVgz>},
        {"NES sound format", "velto-chip", signature<Kind::kNsf>},
        {"NES sound format", "velto-chip", signature<Kind::kNsfe>},
        {"SNES SPC sound", "velto-chip", signature<Kind::kSpc>},
        {"Game Boy sound", "velto-chip", signature<Kind::kGbs>},
        {"Mega Drive GYM log", "velto-chip", signature<Kind::kGym>},
        {"PC Engine sound", "velto-chip", signature<Kind::kHes>},
        {"MSX sound (KSS)", "velto-chip", signature<Kind::kKss>},
        {"ZX Spectrum AY sound", "velto-chip", signature<Kind::kAy>},
        {"Atari SAP sound", "velto-chip", signature<Kind::kSap>},
    };
    return kRows;
}

}  // namespace mm
