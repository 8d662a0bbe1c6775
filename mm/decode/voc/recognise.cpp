// Creative voice files: "Creative Voice File" followed by 0x1A.
#include "mm/core/recognise.h"

namespace mm {

bool recogniseVoice(const ProbeInput& input) { return input.has(0, "Creative Voice File\x1A", 20); }

}  // namespace mm
