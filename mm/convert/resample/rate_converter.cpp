#include "mm/convert/resample/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mm/core/address_space.h"

namespace mm {
namespace {

// Mirrored frames handed to libsoxr per call.
constexpr std::size_t kEdgeChunk = 256;
// How far the mirror reaches into the run; past it the mirrored sound holds.
constexpr std::size_t kMirrorFrames = kResamplerLeadFrames - 1;

// How many mirrored frames each end of a run gets, in input frames: past
// the reach of libsoxr's HQ filter (under 100 input frames when raising the
// rate, under 100 output frames when lowering it), with room to spare.
// The lead-in's output is dropped by whole frames, so among the lengths
// that reach far enough the one whose output comes nearest a whole number
// of frames is taken: the run then starts on the stream's sample grid, not
// a fraction of a frame late, which would show as a step at the join.
std::int64_t edgeLength(int inRate, int outRate) {
    const auto shortest = 128 + static_cast<std::int64_t>(std::ceil(128.0 * inRate / outRate));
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

// Address space left free whenever libsoxr is called: more than one
// converter of the most channels at the highest rates takes.
constexpr std::size_t kSoxrMargin = 16u << 20;

// Above this many samples a second (on the faster side), HQ's filter costs
// a slow machine about as much processor time as the sound lasts.
constexpr double kCostlyAboveSamplesPerSecond = 8.0 * 192000;
// Frequencies above this are not heard.
constexpr int kHearing = 24000;

// HQ, unless the stream is costly and a cubic interpolation (QQ, about half
// the time) is as good to the ear: with both rates this high its droop is
// far above hearing, and what it lets fold over (the input's content above
// the output's Nyquist, mirrored about it) lands above hearing too.
unsigned long qualityRecipe(int inRate, int outRate, int channels) {
    double load = static_cast<double>(channels) * std::max(inRate, outRate);
    bool foldsAboveHearing = outRate - inRate / 2 >= kHearing;
    bool cheapIsInaudible = std::min(inRate, outRate) >= 8 * kHearing && foldsAboveHearing;
    return load > kCostlyAboveSamplesPerSecond && cheapIsInaudible ? SOXR_QQ : SOXR_HQ;
}

bool roomForSoxr(const char* call, Error& error) {
    if (hasFreeAddressSpace(kSoxrMargin)) return true;
    return fail(error, kMciOutOfMemory, "%s: too little memory left to convert the rate", call);
}

}  // namespace

RateConverter::~RateConverter() { end(); }

void RateConverter::end() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
    finishing_ = false;
}

bool RateConverter::begin(int inRate, int outRate, int channels, Error& error) {
    end();
    if (!roomForSoxr("soxr_create", error)) return false;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(qualityRecipe(inRate, outRate, channels), 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    resampler_ = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &failure, &io, &quality, &runtime);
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
    tailReady_ = false;
    edgeLength_ = edgeLength(inRate, outRate);
    leadLeft_ = edgeLength_;
    tailLeft_ = edgeLength_;
    discardLeft_ = std::llround(static_cast<double>(edgeLength_) * outRate / inRate);
    inputFrames_ = 0;
    emitted_ = 0;
    auto size = static_cast<std::size_t>(channels);
    edge_.assign((kMirrorFrames + 1) * size, 0.0f);
    recent_.assign((kMirrorFrames + 1) * size, 0.0f);
    recentNext_ = recentCount_ = edgeFrames_ = 0;
    chunk_.assign(kEdgeChunk * size, 0.0f);
    lastOutput_.assign(size, 0.0f);
    return true;
}

std::size_t RateConverter::process(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out,
                                   std::size_t outFrames, std::size_t& produced, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    produced = 0;
    inUsed = 0;
    if (!roomForSoxr("soxr_process", error)) return 0;
    soxr_error_t failure = soxr_process(resampler_, in, inFrames, &inUsed, out, outFrames, &produced);
    if (failure != nullptr) {
        fail(error, kMciReadFailed, "soxr_process: %s", failure);
        return 0;
    }
    std::size_t drop =
        static_cast<std::size_t>(std::min<std::int64_t>(discardLeft_, static_cast<std::int64_t>(produced)));
    discardLeft_ -= static_cast<std::int64_t>(drop);
    std::size_t kept = produced - drop;
    if (finishing_) {
        std::int64_t target = std::llround(static_cast<double>(inputFrames_) * outRate_ / inRate_);
        kept =
            static_cast<std::size_t>(std::clamp<std::int64_t>(target - emitted_, 0, static_cast<std::int64_t>(kept)));
    }
    if (drop > 0 && kept > 0) std::memmove(out, out + drop * channels, kept * channels * sizeof(float));
    if (kept > 0) std::memcpy(lastOutput_.data(), out + (kept - 1) * channels, channels * sizeof(float));
    emitted_ += static_cast<std::int64_t>(kept);
    return kept;
}

std::size_t RateConverter::feedEdge(std::int64_t& left, bool towardsRun, float* out, std::size_t outFrames,
                                    std::size_t& used, std::size_t& produced, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, kEdgeChunk));
    // Frame k of the mirror (k = 1 next to the run) is 2 * edge - run[k].
    const float* pivot = edge_.data();
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t k =
            towardsRun ? left - static_cast<std::int64_t>(i) : edgeLength_ - left + 1 + static_cast<std::int64_t>(i);
        std::size_t source =
            static_cast<std::size_t>(std::min<std::int64_t>(k, static_cast<std::int64_t>(edgeFrames_) - 1));
        const float* mirrored = edge_.data() + source * channels;
        for (std::size_t c = 0; c < channels; ++c) chunk_[i * channels + c] = 2 * pivot[c] - mirrored[c];
    }
    std::size_t kept = process(chunk_.data(), count, used, out, outFrames, produced, error);
    left -= static_cast<std::int64_t>(used);
    return kept;
}

void RateConverter::remember(const float* in, std::size_t frames) {
    auto channels = static_cast<std::size_t>(channels_);
    const std::size_t capacity = kMirrorFrames + 1;
    std::size_t skip = frames > capacity ? frames - capacity : 0;
    for (std::size_t i = skip; i < frames; ++i) {
        std::memcpy(&recent_[recentNext_ * channels], in + i * channels, channels * sizeof(float));
        recentNext_ = (recentNext_ + 1) % capacity;
    }
    recentCount_ = std::min(capacity, recentCount_ + frames - skip);
}

std::size_t RateConverter::feed(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out,
                                std::size_t outFrames, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    inUsed = 0;
    if (inFrames == 0) return 0;
    if (!started_) {
        // The lead-in mirrors as much of the run's start as this first piece holds.
        edgeFrames_ = std::min(inFrames, kMirrorFrames + 1);
        std::memcpy(edge_.data(), in, edgeFrames_ * channels * sizeof(float));
        started_ = true;
    }
    std::size_t written = 0, used = 0, produced = 0;
    while (leadLeft_ > 0) {
        written += feedEdge(leadLeft_, true, out + written * channels, outFrames - written, used, produced, error);
        if (error.failed()) return 0;
        if (used == 0) return written;
    }
    written += process(in, inFrames, inUsed, out + written * channels, outFrames - written, produced, error);
    if (error.failed()) return 0;
    inputFrames_ += static_cast<std::int64_t>(inUsed);
    remember(in, inUsed);
    return written;
}

std::size_t RateConverter::drain(float* out, std::size_t outFrames, Error& error) {
    auto channels = static_cast<std::size_t>(channels_);
    if (!finishing_ || !started_) {
        end();
        return 0;
    }
    if (!tailReady_) {
        // The tail mirrors the run's last frames, newest first.
        const std::size_t capacity = kMirrorFrames + 1;
        edgeFrames_ = recentCount_;
        for (std::size_t i = 0; i < recentCount_; ++i) {
            std::size_t slot = (recentNext_ + capacity - 1 - i) % capacity;
            std::memcpy(&edge_[i * channels], &recent_[slot * channels], channels * sizeof(float));
        }
        tailReady_ = true;
    }
    const std::int64_t target = std::llround(static_cast<double>(inputFrames_) * outRate_ / inRate_);
    std::size_t written = 0;
    while (written < outFrames && emitted_ < target) {
        std::size_t used = 0, produced = 0;
        if (tailLeft_ > 0) {
            written += feedEdge(tailLeft_, false, out + written * channels, outFrames - written, used, produced, error);
            if (used == 0 && produced == 0) tailLeft_ = 0;
        } else if (!flushed_) {
            written += process(nullptr, 0, used, out + written * channels, outFrames - written, produced, error);
            flushed_ = produced == 0;
        } else {
            // libsoxr gave fewer frames than the run lasts: hold the last one.
            for (; written < outFrames && emitted_ < target; ++written, ++emitted_)
                std::memcpy(out + written * channels, lastOutput_.data(), channels * sizeof(float));
        }
        if (error.failed()) return 0;
    }
    if (written == 0) end();
    return written;
}

std::unique_ptr<Resampler> makeRateConverter(int inRate, int outRate, int channels, Error& error) {
    auto converter = std::make_unique<RateConverter>();
    if (!converter->begin(inRate, outRate, channels, error)) return nullptr;
    return converter;
}

}  // namespace mm
