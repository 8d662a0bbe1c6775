// The shape of a rate converter: one run of sound, interleaved float frames
// of one channel count, from one rate to another. The conversion stage gets
// one from the velto-resample module (see module_abi.h), which alone links
// libsoxr, so that a stream that needs no conversion never loads it.
//
// Order of calls: feed() any number of times, then finish() once, then
// drain() until it returns 0; then the object is destroyed. A run of n
// frames at rate r gives exactly round(n * outRate / r) frames, and its ends
// are shaped so that it joins the sound before and after it with no click.
#pragma once

#include <cstddef>

#include "mm/core/error.h"

namespace mm {

// The frames a run's first feed() should hold (or the whole run, when it is
// shorter): its start is shaped from them, so with this many the result does
// not depend on how the run is cut into feeds.
constexpr std::size_t kResamplerLeadFrames = 257;

class Resampler {
public:
    virtual ~Resampler() = default;

    // Takes up to `inFrames` frames from `in` (sets `inUsed`) and writes up
    // to `outFrames` converted frames to `out`. Returns the frames written,
    // or 0 with `error` set when the conversion fails.
    virtual std::size_t feed(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out,
                             std::size_t outFrames, Error& error) = 0;

    // Marks the end of the run's input; drain() then gives the rest.
    virtual void finish() = 0;

    // Writes up to `outFrames` of the run's remaining frames to `out` and
    // returns how many; 0 once the run is complete (or with `error` set).
    virtual std::size_t drain(float* out, std::size_t outFrames, Error& error) = 0;
};

}  // namespace mm
