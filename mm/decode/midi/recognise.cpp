// Standard MIDI files ("MThd"), and RIFF files of the form "RMID" that
// wrap one.
#include "mm/core/recognise.h"

#include <span>

namespace mm {
namespace {

int recogniseMidi(const ProbeInput& input) {
    bool midi = input.has(0, "MThd", 4) || (input.has(0, "RIFF", 4) && input.has(8, "RMID", 4));
    return scoreIf(midi, kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> midiRows() {
    static constexpr DecoderRow kRows[] = {{"MIDI sequence", "velto-midi", recogniseMidi}};
    return kRows;
}

}  // namespace mm
