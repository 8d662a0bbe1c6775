// Choosing the sound system. The setting VELTO_OUTPUT names one backend:
//   auto (or unset)   PulseAudio, then ALSA's default device
//   pulse             PulseAudio only
//   alsa[:DEVICE]     ALSA, on DEVICE (default "default")
//   wav:PATH          a 32-bit float WAV file at the stream's own format
//   null[:OPTIONS]    nowhere (see null_output.h)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mm/core/output.h"

namespace mm {

struct OutputChoice {
    std::string backend;   // "pulse", "alsa", "wav" or "null"
    std::string argument;  // what followed the first colon, if anything
};

// Parses a setting into the backends to try, in order. Returns false with
// kMciNoAudioOutput in `error` for a setting it does not know.
bool parseOutputSetting(const char* setting, std::vector<OutputChoice>& choices, Error& error);

// Opens a stream of `format` on the first backend of the VELTO_OUTPUT
// setting that takes it, at a rate lowered to the backend's limit where it
// must be; `format` is then the stream's. Backends other than null are
// loaded as modules. Returns nullptr with `error` set when none opens.
std::unique_ptr<Output> openConfiguredOutput(StreamFormat& format, Error& error);

}  // namespace mm
