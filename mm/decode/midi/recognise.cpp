// Standard MIDI files ("MThd"), and RIFF files of the form "RMID" that
// wrap one.
#include "mm/core/recognise.h"

namespace mm {

bool recogniseMidi(const ProbeInput& input) {
    return input.has(0, "MThd", 4) || (input.has(0, "RIFF", 4) && input.has(8, "RMID", 4));
}

}  // namespace mm
