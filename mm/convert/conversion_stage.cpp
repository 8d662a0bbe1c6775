#include "mm/convert/conversion_stage.h"

#include <algorithm>
#include <bit>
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
float safeSample(float sample) {
    // Non-finite (NaN, infinities) is an exponent of all ones: zeroed by a
    // mask rather than a branch, and then clipped.
    auto bits = std::bit_cast<std::uint32_t>(sample);
    std::uint32_t finite = ((bits >> 23) & 0xFFu) != 0xFFu;
    sample = std::bit_cast<float>(bits & (0u - finite));
    return std::min(std::max(sample, -1.0f), 1.0f);
}

// It runs over every sample played: in runs of eight without branches, which
// the compiler turns into a few vector instructions.
void makeSafe(float* samples, std::size_t count) {
    constexpr std::size_t kRun = 8;
    std::size_t i = 0;
    for (; i + kRun <= count; i += kRun)
        for (std::size_t j = 0; j < kRun; ++j) samples[i + j] = safeSample(samples[i + j]);
    for (; i < count; ++i) samples[i] = safeSample(samples[i]);
}

// The same channels feeding the same speakers, whatever the rates.
bool sameLayout(const StreamFormat& a, StreamFormat b) {
    b.sampleRate = a.sampleRate;
    return a.sameShape(b);
}

}  // namespace

ConversionStage::ConversionStage(StreamFormat stream, std::int64_t maxFrames, ResamplerFactory makeResampler,
                                 FrameSink sink)
    : stream_(stream),
      makeResampler_(std::move(makeResampler)),
      sink_(std::move(sink)),
      framesLeft_(std::max<std::int64_t>(maxFrames, 0)) {}

ConversionStage::~ConversionStage() = default;

bool ConversionStage::push(float* frames, std::size_t count, const StreamFormat& format, Error& error) {
    if (full() || count == 0) return true;
    if (!inSegment_ || !format.sameShape(segment_)) {
        if (!endSegment(error) || !startSegment(format, error)) return false;
    }
    makeSafe(frames, count * static_cast<std::size_t>(format.channels));
    const float* mapped = map(frames, count);
    if (converting_) return feed(mapped, count, error);
    return emit(mapped, count, error);
}

bool ConversionStage::finish(Error& error) { return endSegment(error); }

bool ConversionStage::startSegment(const StreamFormat& format, Error& error) {
    if (!isPlayableFormat(format))
        return fail(error, kMciBadFormat, "a part at %d Hz with %d channels is outside what plays", format.sampleRate,
                    format.channels);
    segment_ = format;
    inSegment_ = true;
    chooseMapping();
    converting_ = format.sampleRate != stream_.sampleRate;
    lead_.clear();
    leadFed_ = false;
    return true;
}

void ConversionStage::chooseMapping() {
    if (sameLayout(segment_, stream_)) {
        mapping_ = Mapping::kSame;
        return;
    }
    gains_ = speakerGains(segment_, stream_);
    auto in = static_cast<std::size_t>(segment_.channels);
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

bool ConversionStage::startConverter(Error& error) {
    trace("converting %d Hz to %d Hz", segment_.sampleRate, stream_.sampleRate);
    if (!makeResampler_) return fail(error, kMciReadFailed, "no rate converter to convert %d Hz", segment_.sampleRate);
    resampler_ = makeResampler_(segment_.sampleRate, stream_.sampleRate, stream_.channels, error);
    converted_.resize(kConvertedFrames * static_cast<std::size_t>(stream_.channels));
    return resampler_ != nullptr;
}

// Flushes the ending segment's conversion, so that the next segment starts
// exactly where this one's frames end.
bool ConversionStage::endSegment(Error& error) {
    inSegment_ = false;
    if (!converting_) return true;
    converting_ = false;
    if (!leadFed_) return interpolate(error);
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
    return startConverter(error) && convert(lead_.data(), lead_.size() / channels, error);
}

// A segment shorter than the converter's lead is a few milliseconds at most:
// a straight line through its frames, at the exact length, costs nothing,
// where a converter would cost its edges (far longer than the segment) and
// make a file of many such segments cost far more than its sound.
bool ConversionStage::interpolate(Error& error) {
    auto channels = static_cast<std::size_t>(stream_.channels);
    const std::size_t in = lead_.size() / channels;
    // round(in * rate / r) in integers: the program links no maths library.
    const std::int64_t twice = 2 * static_cast<std::int64_t>(in) * stream_.sampleRate;
    const auto out = static_cast<std::size_t>((twice + segment_.sampleRate) / (2 * segment_.sampleRate));
    const double step = static_cast<double>(segment_.sampleRate) / stream_.sampleRate;
    converted_.resize(std::max(converted_.size(), out * channels));
    for (std::size_t k = 0; k < out; ++k) {
        double at = std::min(static_cast<double>(k) * step, static_cast<double>(in - 1));
        auto left = static_cast<std::size_t>(at);
        std::size_t right = std::min(left + 1, in - 1);
        auto weight = static_cast<float>(at - static_cast<double>(left));
        for (std::size_t c = 0; c < channels; ++c)
            converted_[k * channels + c] =
                lead_[left * channels + c] + weight * (lead_[right * channels + c] - lead_[left * channels + c]);
    }
    return emit(converted_.data(), out, error);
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
