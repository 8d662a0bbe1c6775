#include "mm/convert/conversion_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mm/convert/speaker_mix.h"
#include "mm/core/trace.h"

namespace mm {
namespace {

// Converted frames handed to the sink at a time.
constexpr std::size_t kConvertedFrames = 4096;

// Whatever a decoder or a converter made, the sound server gets samples in
// [-1, 1]: a NaN would silence every other program on a float sink (and,
// fed to a converter, every later frame of its segment), and a huge value
// would pin an integer sink at full scale. What is not a number at all (NaN,
// infinity) becomes silence; the rest is clipped.
void makeSafe(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        float sample = samples[i];
        if (!(sample >= -1.0f && sample <= 1.0f))
            samples[i] = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
    }
}

}  // namespace

ConversionStage::ConversionStage(StreamFormat stream, std::int64_t maxFrames, ResamplerFactory makeResampler,
                                 FrameSink sink)
    : stream_(stream),
      makeResampler_(std::move(makeResampler)),
      sink_(std::move(sink)),
      framesLeft_(std::max<std::int64_t>(maxFrames, 0)),
      converted_(kConvertedFrames * static_cast<std::size_t>(stream.channels)) {}

ConversionStage::~ConversionStage() = default;

bool ConversionStage::push(float* frames, std::size_t count, const StreamFormat& format, Error& error) {
    if (full() || count == 0) return true;
    if (!inSegment_ || !format.sameShape(segment_)) {
        if (!endSegment(error) || !startSegment(format, error)) return false;
    }
    makeSafe(frames, count * static_cast<std::size_t>(format.channels));
    const float* mapped = map(frames, count);
    if (resampler_) return feed(mapped, count, error);
    return emit(mapped, count, error);
}

bool ConversionStage::finish(Error& error) { return endSegment(error); }

bool ConversionStage::startSegment(const StreamFormat& format, Error& error) {
    if (!isPlayableFormat(format))
        return fail(error, kMciBadFormat, "a part at %d Hz with %d channels is outside what plays", format.sampleRate,
                    format.channels);
    segment_ = format;
    inSegment_ = true;
    if (format.sameShape(stream_)) {
        mapping_ = Mapping::kSame;
    } else {
        gains_ = speakerGains(format, stream_);
        auto in = static_cast<std::size_t>(format.channels);
        // Most segments only need their channels put in order: copy those.
        mapping_ = Mapping::kCopy;
        sourceOf_.assign(static_cast<std::size_t>(stream_.channels), -1);
        for (std::size_t o = 0; o < sourceOf_.size() && mapping_ == Mapping::kCopy; ++o) {
            for (std::size_t c = 0; c < in; ++c) {
                float gain = gains_[o * in + c];
                if (gain == 0.0f) continue;
                if (gain != 1.0f || sourceOf_[o] >= 0) mapping_ = Mapping::kMix;
                sourceOf_[o] = static_cast<int>(c);
            }
        }
    }
    if (format.sampleRate == stream_.sampleRate) return true;
    trace("converting %d Hz to %d Hz", format.sampleRate, stream_.sampleRate);
    if (!makeResampler_) return fail(error, kMciReadFailed, "no rate converter to convert %d Hz", format.sampleRate);
    resampler_ = makeResampler_(format.sampleRate, stream_.sampleRate, stream_.channels, error);
    lead_.clear();
    leadFed_ = false;
    return resampler_ != nullptr;
}

// Flushes the ending segment's conversion, so that the next segment starts
// exactly where this one's frames end.
bool ConversionStage::endSegment(Error& error) {
    inSegment_ = false;
    if (!resampler_) return true;
    // A segment shorter than the lead is converted whole, as it ends.
    if (!leadFed_) {
        leadFed_ = true;
        if (!convert(lead_.data(), lead_.size() / static_cast<std::size_t>(stream_.channels), error)) return false;
    }
    std::unique_ptr<Resampler> ending = std::move(resampler_);
    ending->finish();
    while (!full()) {
        std::size_t made = ending->drain(converted_.data(), kConvertedFrames, error);
        if (error.failed()) return false;
        if (made == 0) break;
        if (!emitConverted(made, error)) return false;
    }
    return true;
}

const float* ConversionStage::map(const float* frames, std::size_t count) {
    if (mapping_ == Mapping::kSame) return frames;
    auto in = static_cast<std::size_t>(segment_.channels), out = static_cast<std::size_t>(stream_.channels);
    mapped_.resize(std::max(mapped_.size(), count * out));
    float* to = mapped_.data();
    for (std::size_t f = 0; f < count; ++f, frames += in, to += out) {
        for (std::size_t o = 0; o < out; ++o) {
            if (mapping_ == Mapping::kCopy) {
                to[o] = sourceOf_[o] < 0 ? 0.0f : frames[sourceOf_[o]];
                continue;
            }
            float sum = 0;
            for (std::size_t c = 0; c < in; ++c) sum += gains_[o * in + c] * frames[c];
            to[o] = sum;
        }
    }
    return mapped_.data();
}

bool ConversionStage::feed(const float* frames, std::size_t count, Error& error) {
    if (leadFed_) return convert(frames, count, error);
    auto channels = static_cast<std::size_t>(stream_.channels);
    lead_.insert(lead_.end(), frames, frames + count * channels);
    if (lead_.size() / channels < kResamplerLeadFrames) return true;
    leadFed_ = true;
    return convert(lead_.data(), lead_.size() / channels, error);
}

bool ConversionStage::convert(const float* frames, std::size_t count, Error& error) {
    auto channels = static_cast<std::size_t>(stream_.channels);
    while (count > 0 && !full()) {
        std::size_t used = 0;
        std::size_t made = resampler_->feed(frames, count, used, converted_.data(), kConvertedFrames, error);
        if (error.failed()) return false;
        if (used == 0 && made == 0) return fail(error, kMciReadFailed, "rate conversion took no frames");
        if (made > 0 && !emitConverted(made, error)) return false;
        frames += used * channels;
        count -= used;
    }
    return true;
}

bool ConversionStage::emitConverted(std::size_t count, Error& error) {
    // A converter's filter overshoots near full scale: clip again.
    makeSafe(converted_.data(), count * static_cast<std::size_t>(stream_.channels));
    return emit(converted_.data(), count, error);
}

bool ConversionStage::emit(const float* frames, std::size_t count, Error& error) {
    count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), framesLeft_));
    if (count == 0) return true;
    framesLeft_ -= static_cast<std::int64_t>(count);
    return sink_(frames, count, error);
}

}  // namespace mm
