// AdLib music: Creative music files, DOSBox OPL captures, Reality AdLib
// Tracker songs, RdosPlay captures and eXtra Simple Music songs, each by its
// signature and the fixed part of its header (see adlib_kinds.h).
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/adlib/adlib_kinds.h"

namespace mm {
namespace {

adlib::Kind kindOf(const ProbeInput& input) { return adlib::identify(input.head, input.headSize, input.source.size()); }

// Each kind by its signature at byte 0 and its header's fixed part.
template <adlib::Kind kKind, adlib::Kind kAlso = kKind>
int signature(const ProbeInput& input) {
    adlib::Kind kind = kindOf(input);
    return scoreIf(kind == kKind || kind == kAlso, kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> adlibRows() {
    using adlib::Kind;
    static constexpr DecoderRow kRows[] = {
        {"Creative music", "velto-adlib", signature<Kind::kCmf>},
        {"DOSBox OPL capture", "velto-adlib", signature<Kind::kDro1, Kind::kDro2>},
        {"Reality AdLib Tracker song", "velto-adlib", signature<Kind::kRad>},
        {"RdosPlay OPL capture", "velto-adlib", signature<Kind::kRaw>},
        {"eXtra Simple Music song", "velto-adlib", signature<Kind::kXsm>},
    };
    return kRows;
}

}  // namespace mm
