// The one conversion between decoders and outputs. Decoders return frames
// in the format they are in, segment by segment; the stage turns every
// segment into the one format of the stream the output plays:
//   1. speakers: channels are mapped, or mixed, into the stream's layout
//      (speaker_mix.h);
//   2. rate: a segment at another rate is converted through a Resampler,
//      made for it and flushed where it ends, so that a segment of n frames
//      at rate r gives exactly round(n * rate / r) frames and joins its
//      neighbours with no gap or click; a segment at the stream's rate is
//      never converted, and one of a few milliseconds is interpolated;
//   3. clean-up: what is not a number becomes silence and the rest is
//      clipped to [-1, 1], so that no decoder's bad data reaches the sink;
//   4. the cut: the stream ends after a set number of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mm/core/error.h"
#include "mm/core/resampler.h"
#include "mm/core/stream_format.h"

namespace mm {

// Makes a converter of `channels` channels from `inRate` to `outRate`, or
// returns nullptr with `error` set.
using ResamplerFactory = std::function<std::unique_ptr<Resampler>(int inRate, int outRate, int channels, Error& error)>;

// Takes converted frames on (the output's write); false with `error` set
// when it fails.
using FrameSink = std::function<bool(const float* frames, std::size_t count, Error& error)>;

class ConversionStage {
public:
    // `stream` is the format the sink takes (see outputOrder() for its
    // speakers); at most `maxFrames` frames are ever handed to `sink`.
    ConversionStage(StreamFormat stream, std::int64_t maxFrames, ResamplerFactory makeResampler, FrameSink sink);
    ~ConversionStage();
    ConversionStage(const ConversionStage&) = delete;
    ConversionStage& operator=(const ConversionStage&) = delete;

    // Converts `count` frames of `format` (interleaved; cleaned in place)
    // and hands them to the sink. A format other than the last one's starts
    // a new segment. Returns false with `error` set when the format is
    // outside what plays, a conversion fails or the sink fails.
    bool push(float* frames, std::size_t count, const StreamFormat& format, Error& error);

    // Ends the stream: flushes the last segment's conversion to the sink.
    bool finish(Error& error);

    // True once `maxFrames` frames have been handed on: nothing more is.
    bool full() const { return framesLeft_ == 0; }

private:
    bool startSegment(const StreamFormat& format, Error& error);
    void chooseMapping();
    bool startConverter(Error& error);
    bool endSegment(Error& error);
    // Converts a segment shorter than the lead without a converter.
    bool interpolate(Error& error);
    // Puts `count` frames of the segment into the stream's channels; returns
    // them (in place when the layouts are the same).
    const float* map(const float* frames, std::size_t count);
    // Feeds the converter, holding the segment's first frames back (lead_).
    bool feed(const float* frames, std::size_t count, Error& error);
    bool convert(const float* frames, std::size_t count, Error& error);
    bool emitConverted(std::size_t count, Error& error);
    bool emit(const float* frames, std::size_t count, Error& error);

    StreamFormat stream_;
    StreamFormat segment_;
    bool inSegment_ = false;
    ResamplerFactory makeResampler_;
    FrameSink sink_;
    std::int64_t framesLeft_;

    // How the segment's channels reach the stream's: the same layout, each
    // stream channel a copy of one segment channel (sourceOf_, -1 silence),
    // or a mix (gains_).
    enum class Mapping { kSame, kCopy, kMix } mapping_ = Mapping::kSame;
    std::vector<float> gains_;
    std::vector<int> sourceOf_;
    std::vector<float> mapped_;
    bool converting_ = false;  // the segment is at another rate
    std::unique_ptr<Resampler> resampler_;
    // A converted segment's first frames, held until the converter's first
    // feed can have kResamplerLeadFrames of them; the converter is made only
    // then.
    std::vector<float> lead_;
    bool leadFed_ = false;
    std::vector<float> converted_;
};

}  // namespace mm
