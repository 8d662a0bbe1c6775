// An output in front of another, converting the stream's rate to one the
// sound system takes, with libsoxr. Backends whose sound system caps the rate
// (PulseAudio takes at most 384 kHz, where files play up to 768 kHz) wrap
// their stream in it; it is built into those backends' modules, so libsoxr
// is loaded only with them.
#pragma once

#include <memory>

#include "mm/core/output.h"

namespace mm {

// Returns an output taking frames at `inRate` that hands them to `sink`, which
// plays `outRate`, or nullptr with `error` set when libsoxr refuses the pair.
// Drained, it flushes the converter's last frames before draining `sink`.
std::unique_ptr<Output> convertRate(std::unique_ptr<Output> sink, int inRate, int outRate, int channels, Error& error);

}  // namespace mm
