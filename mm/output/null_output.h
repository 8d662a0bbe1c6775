// The null backend: discards frames as fast as it can. Its options, after
// "null:" and separated by commas, inject faults so that the interpreter's
// drain and error paths can be tested without a sound card:
//   fail-open                 open fails with kMciNoAudioOutput
//   fail-write-after=FRAMES   a write that would pass FRAMES frames fails
//   fail-drain                drain fails with kMciOutputFailed
//   stall                     write and drain fail with kMciOutputTimeout
#pragma once

#include <memory>

#include "mm/core/output.h"

namespace mm {

std::unique_ptr<Output> openNullOutput(const OutputRequest& request, Error& error);

}  // namespace mm
