// The one libsoxr wrapper: converts a run of sound at one rate to another,
// so that segments at other rates play in the stream's rate.
//
// A run is converted as if the sound went on smoothly past both its ends,
// instead of stopping dead: before the run the converter is fed the run's
// start mirrored about its first frame, after it the run's end mirrored
// about its last frame. Mirrored so, the sound keeps its level and slope
// across each end, and the filter neither rings nor dips there, so the
// join with the sound before and after carries no click. The output holds
// exactly round(inputFrames * outRate / inRate) frames: no gap, no overlap.
//
// libsoxr does not check its allocations (it crashes where one fails), so it
// is called only while a margin of address space is free; below it the
// conversion fails as out of memory. A stream of many channels at rates far
// above hearing is converted by a cheaper interpolation where the ear
// cannot tell the difference, which halves the time it costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mm/core/error.h"
#include "mm/core/resampler.h"

struct soxr;

namespace mm {

class RateConverter final : public Resampler {
public:
    RateConverter() = default;
    ~RateConverter() override;
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // Starts a run from `inRate` to `outRate` with interleaved frames of
    // `channels` floats. Returns false with `error` set when libsoxr refuses
    // or memory is short.
    bool begin(int inRate, int outRate, int channels, Error& error);

    // True from begin() until the run has been drained completely.
    bool active() const { return resampler_ != nullptr; }
    int inputRate() const { return inRate_; }
    bool finishing() const { return finishing_; }
    // True once the run's first frames have been fed: the lead-in mirrors
    // the frames of that first feed (up to 257), so they shape the output.
    bool started() const { return started_; }

    // Takes up to `inFrames` frames from `in` (sets `inUsed`) and writes up
    // to `outFrames` converted frames to `out`. Returns the frames written,
    // or 0 with `error` set when libsoxr fails.
    std::size_t feed(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out, std::size_t outFrames,
                     Error& error) override;

    // Marks the end of the run's input; drain() then gives the rest.
    void finish() override { finishing_ = true; }

    // Writes up to `outFrames` of the run's remaining frames to `out` and
    // returns how many; 0 once the run is complete, which ends it.
    std::size_t drain(float* out, std::size_t outFrames, Error& error) override;

private:
    // Runs libsoxr on `in` (nullptr: end of input) and keeps what falls after
    // the lead-in and before the run's end. Returns the frames kept in `out`.
    std::size_t process(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out, std::size_t outFrames,
                        std::size_t& produced, Error& error);
    // Feeds up to one chunk of the mirrored edge, frames `from` down to or up
    // to the run (see edge_). Returns the frames of the run's output kept.
    std::size_t feedEdge(std::int64_t& left, bool towardsRun, float* out, std::size_t outFrames, std::size_t& used,
                         std::size_t& produced, Error& error);
    void remember(const float* in, std::size_t frames);
    void end();

    soxr* resampler_ = nullptr;
    int inRate_ = 0;
    int outRate_ = 0;
    int channels_ = 0;
    bool finishing_ = false;
    bool flushed_ = false;

    // The frames an edge is mirrored from, the edge frame first: the run's
    // first frames for the lead-in, its last frames (newest first) after it.
    std::vector<float> edge_;
    std::size_t edgeFrames_ = 0;
    std::vector<float> recent_;  // ring of the run's latest input frames
    std::size_t recentNext_ = 0, recentCount_ = 0;
    std::vector<float> chunk_;       // mirrored frames on their way to libsoxr
    std::vector<float> lastOutput_;  // the last frame written, held if libsoxr falls short
    std::int64_t leadLeft_ = 0;      // mirrored frames still to feed before the run
    std::int64_t tailLeft_ = 0;      // mirrored frames still to feed after it
    std::int64_t edgeLength_ = 0;    // how many mirrored frames each end gets
    std::int64_t discardLeft_ = 0;   // output frames of the lead-in still to drop
    std::int64_t inputFrames_ = 0;   // frames of the run itself taken so far
    std::int64_t emitted_ = 0;       // frames of the run written so far
    bool started_ = false;           // the first frame of the run has arrived
    bool tailReady_ = false;         // edge_ holds the run's last frames
};

// Returns a converter that has begun its run (see begin()), or nullptr with
// `error` set.
std::unique_ptr<Resampler> makeRateConverter(int inRate, int outRate, int channels, Error& error);

}  // namespace mm
