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

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mm/core/error.h"

namespace mm {

// The frames a run's first feed() should hold (or the whole run, when it is
// shorter): its start is shaped from them, so with this many the result does
// not depend on how the run is cut into feeds.
constexpr std::size_t kResamplerLeadFrames = 257;

// How many input frames the converter feeds past each end of a run from
// `inRate` to `outRate` (a mirror of the run's end, so the join carries no
// click): past the reach of libsoxr's HQ filter (under 100 input frames when
// raising the rate, under 100 output frames when lowering it), with room to
// spare. The lead-in's output is dropped by whole frames, so among the
// lengths that reach far enough the one whose output comes nearest a whole
// number of frames is taken: the run then starts on the stream's sample
// grid, not a fraction of a frame late, which would show as a step at the
// join. A run costs its edges whatever its own length, so the conversion
// stage converts only runs at least this long (see conversion_stage.h).
// In integers: the program links no maths library.
inline std::int64_t resamplerEdgeFrames(int inRate, int outRate) {
    const std::int64_t shortest = 128 + (128 * static_cast<std::int64_t>(inRate) + outRate - 1) / outRate;
    std::int64_t best = shortest, bestDistance = inRate;
    for (std::int64_t length = shortest; length < shortest + 4096 && bestDistance > 0; ++length) {
        std::int64_t remainder = length * outRate % inRate;
        std::int64_t distance = std::min(remainder, inRate - remainder);
        if (distance < bestDistance) {
            best = length;
            bestDistance = distance;
        }
    }
    return best;
}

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
