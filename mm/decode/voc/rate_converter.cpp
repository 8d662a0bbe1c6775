/*
 * Resamples a run of interleaved float frames with libsoxr's HQ filter, so that the run's length
 * scales by the rate ratio and its edges carry no filter ramp. begin sets up a run. feed first
 * pushes copies of the run's first frame, then the input. process cuts the output that this lead
 * produced and, once finishing_ is set, caps output at the run's scaled length. drain pushes
 * copies of the last input frame, flushes libsoxr, then repeats the last output frame until that
 * length is met.
 */
#include "mm/decode/voc/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mm {
namespace {

// Frames of a held frame handed to libsoxr per call.
constexpr std::size_t kHoldChunk = 256;

// How long a frame is held before and after a run, in input frames: past
// the reach of libsoxr's HQ filter (under 100 input frames when raising the
// rate, under 100 output frames when lowering it), with room to spare.
std::int64_t holdFrames(int inRate, int outRate) {
    // For 8000 to 48000 Hz this gives 128 + ceil(21.33) = 150 input frames; for 44100 to 22050 Hz
    // it gives 128 + 256 = 384.
    return 128 + static_cast<std::int64_t>(std::ceil(128.0 * inRate / outRate));
}

}  // namespace

RateConverter::~RateConverter() { end(); }

void RateConverter::end() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
    // Clearing finishing_ makes a later drain return 0 at once.
    finishing_ = false;
}

bool RateConverter::begin(int inRate, int outRate, int channels, Error& error) {
    end();
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    resampler_ = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &failure, &io, &quality, &runtime);
    // soxr_create may hand back an object together with an error; both cases release it and leave
    // the converter without a resampler.
    if (resampler_ == nullptr || failure != nullptr) {
        if (resampler_ != nullptr) soxr_delete(resampler_);
        resampler_ = nullptr;
        return fail(error, kMciReadFailed, "soxr_create %d Hz to %d Hz: %s", inRate, outRate, soxr_strerror(failure));
    }
    inRate_ = inRate;
    outRate_ = outRate;
    channels_ = channels;
    finishing_ = false;
    flushed_ = false;
    started_ = false;
    std::int64_t hold = holdFrames(inRate, outRate);
    leadLeft_ = hold;
    tailLeft_ = hold;
    // The output made from the lead, cut before any frame is kept: 150 input frames at 8000 to
    // 48000 Hz give 900 output frames.
    discardLeft_ = std::llround(static_cast<double>(hold) * outRate / inRate);
    inputFrames_ = 0;
    emitted_ = 0;
    // One chunk of a repeated frame, which fillHold fills from the run's first or last frame.
    hold_.assign(kHoldChunk * static_cast<std::size_t>(channels), 0.0f);
    lastInput_.assign(static_cast<std::size_t>(channels), 0.0f);
    lastOutput_.assign(static_cast<std::size_t>(channels), 0.0f);
    tailReady_ = false;
    return true;
}

void RateConverter::fillHold(const float* frame) {
    auto channels = static_cast<std::size_t>(channels_);
    for (std::size_t i = 0; i < kHoldChunk; ++i) std::memcpy(&hold_[i * channels], frame, channels * sizeof(float));
}

std::size_t RateConverter::process(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out,
                                   std::size_t outFrames, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    std::size_t produced = 0;
    inUsed = 0;
    soxr_error_t failure = soxr_process(resampler_, in, inFrames, &inUsed, out, outFrames, &produced);
    if (failure != nullptr) {
        fail(error, kMciReadFailed, "soxr_process: %s", failure);
        return 0;
    }
    std::size_t drop = static_cast<std::size_t>(std::min<std::int64_t>(discardLeft_, static_cast<std::int64_t>(produced)));
    discardLeft_ -= static_cast<std::int64_t>(drop);
    std::size_t kept = produced - drop;
    if (finishing_) {
        // The run's exact length at the output rate: 1000 input frames at 8000 to 48000 Hz give
        // 6000, and anything past that is filter tail.
        std::int64_t target = std::llround(static_cast<double>(inputFrames_) * outRate_ / inRate_);
        kept = static_cast<std::size_t>(std::clamp<std::int64_t>(target - emitted_, 0, static_cast<std::int64_t>(kept)));
    }
    // The dropped frames lie at the front of out, so the kept ones slide down over them.
    if (drop > 0 && kept > 0) std::memmove(out, out + drop * channels, kept * channels * sizeof(float));
    // Kept for drain, which repeats this frame if libsoxr ends short.
    if (kept > 0) std::memcpy(lastOutput_.data(), out + (kept - 1) * channels, channels * sizeof(float));
    emitted_ += static_cast<std::int64_t>(kept);
    return kept;
}

std::size_t RateConverter::feed(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out,
                                std::size_t outFrames, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    inUsed = 0;
    if (inFrames == 0) return 0;
    // The lead holds the run's first frame, taken from the first non-empty call.
    if (!started_) {
        fillHold(in);
        started_ = true;
    }
    std::size_t written = 0;
    while (leadLeft_ > 0) {
        std::size_t used = 0;
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(leadLeft_, kHoldChunk));
        written += process(hold_.data(), count, used, out + written * channels, outFrames - written, error);
        if (error.failed()) return 0;
        leadLeft_ -= static_cast<std::int64_t>(used);
        // Output is full, so this returns with inUsed 0; the caller offers the same input again
        // and the lead carries on.
        if (used == 0) return written;
    }
    written += process(in, inFrames, inUsed, out + written * channels, outFrames - written, error);
    if (error.failed()) return 0;
    if (inUsed > 0) {
        inputFrames_ += static_cast<std::int64_t>(inUsed);
        // Held after the run once it ends, unless later input replaces it.
        std::memcpy(lastInput_.data(), in + (inUsed - 1) * channels, channels * sizeof(float));
    }
    return written;
}

std::size_t RateConverter::drain(float* out, std::size_t outFrames, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    if (!finishing_ || !started_) {
        end();
        return 0;
    }
    if (!tailReady_) {
        fillHold(lastInput_.data());
        tailReady_ = true;
    }
    const std::int64_t target = std::llround(static_cast<double>(inputFrames_) * outRate_ / inRate_);
    std::size_t written = 0;
    while (written < outFrames && emitted_ < target) {
        std::size_t used = 0;
        if (tailLeft_ > 0) {
            auto count = static_cast<std::size_t>(std::min<std::int64_t>(tailLeft_, kHoldChunk));
            std::size_t got = process(hold_.data(), count, used, out + written * channels, outFrames - written, error);
            // A chunk that neither moves input nor yields output ends the tail, so the loop cannot
            // spin.
            tailLeft_ = used == 0 && got == 0 ? 0 : tailLeft_ - static_cast<std::int64_t>(used);
            written += got;
        } else if (!flushed_) {
            std::size_t got = process(nullptr, 0, used, out + written * channels, outFrames - written, error);
            // The flush is over once it yields no frame.
            flushed_ = got == 0;
            written += got;
        } else {
            // libsoxr gave fewer frames than the run lasts: hold the last one.
            for (; written < outFrames && emitted_ < target; ++written, ++emitted_)
                std::memcpy(out + written * channels, lastOutput_.data(), channels * sizeof(float));
        }
        if (error.failed()) return 0;
    }
    // With nothing more to give, the resampler is released and finishing_ cleared, so later drain
    // calls return 0.
    if (written == 0) end();
    return written;
}

}  // namespace mm
