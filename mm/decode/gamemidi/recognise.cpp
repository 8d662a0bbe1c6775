// The DOS games' MIDI kinds: Doom's MUS, Miles's XMI, HMI's HMP and HMI, each by
// its signature and the fixed part of its header (see game_midi_kinds.h).
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/gamemidi/game_midi_kinds.h"

namespace mm {
namespace {

template <gamemidi::Kind kKind>
int signature(const ProbeInput& input) {
    return scoreIf(gamemidi::identify(input.head, input.headSize) == kKind, kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> gamemidiRows() {
    using gamemidi::Kind;
    static constexpr DecoderRow kRows[] = {
        {"Doom music (MUS)", "velto-gamemidi", signature<Kind::kMus>},
        {"Miles extended MIDI (XMI)", "velto-gamemidi", signature<Kind::kXmi>},
        {"HMI MIDI (HMP)", "velto-gamemidi", signature<Kind::kHmp>},
        {"HMI song (HMI)", "velto-gamemidi", signature<Kind::kHmi>},
    };
    return kRows;
}

}  // namespace mm
