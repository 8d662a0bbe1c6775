// Joins the links of a chained Ogg stream (Vorbis or Opus) into one stream
// in the first link's format, in the layer's channel order.
//
// Each link may have its own rate and channel count. A link's channels are
// taken from Vorbis order (which Opus mapping family 1 shares) to the
// layer's (FL, FR, FC, LFE, BL, BR, SL, SR for 7.1). A link with another
// channel count is mixed to the stream's channels by speaker: a speaker the
// stream has gets its own channel; one it lacks goes to its neighbours (a
// centre to left and right at -3 dB, a side to the back of its side or else
// the front, a mono link to left and right at full level, a stereo link to a
// mono stream as the mean); LFE is dropped where the stream has none; an
// output channel fed by several is scaled so that its gains sum to at most 1.
// A link at another rate is converted with libsoxr; its conversion is
// flushed where the link ends, so links meet with no gap and no overlap:
// a link of n frames at rate r gives round(n * rate / r) frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/core/error.h"
#include "mm/core/stream_format.h"

struct soxr;

namespace mm {

// The format of one link of a chained stream.
struct LinkFormat {
    int sampleRate = 0;
    int channels = 0;
    bool vorbisOrder = true;  // false: channels of no known layout, kept by index

    bool operator==(const LinkFormat&) const = default;
};

class LinkJoiner {
public:
    // `output` is the stream's format; `first` the first link's, whose
    // channels define the stream's layout.
    LinkJoiner(StreamFormat output, LinkFormat first);
    ~LinkJoiner();
    LinkJoiner(const LinkJoiner&) = delete;
    LinkJoiner& operator=(const LinkJoiner&) = delete;

    // Takes up to `frames` frames of a link: sample f of channel c is at
    // channels[c][f * stride]. Returns how many it took (all but for a link
    // it converts from a far lower rate), or 0 with `error` set when libsoxr
    // fails. Call only when take() has handed out everything (empty()).
    std::size_t push(const float* const* channels, std::size_t stride, std::size_t frames, LinkFormat link,
                     Error& error);

    // Marks the end of the last link: flushes a running conversion.
    bool finish(Error& error);

    // Copies up to `maxFrames` converted frames to `out`; returns how many.
    std::size_t take(float* out, std::size_t maxFrames);
    bool empty() const { return taken_ == pending_.size(); }

private:
    void setMix(LinkFormat link);
    // Appends `frames` frames mixed to the output's channels to `into`.
    void mix(const float* const* channels, std::size_t stride, std::size_t frames, std::vector<float>& into);
    bool startConversion(int rate, Error& error);
    bool convert(const float* in, std::size_t frames, Error& error);
    bool flushConversion(Error& error);
    void stopConversion();

    StreamFormat output_;
    LinkFormat outputLayout_;
    LinkFormat link_;            // the link whose frames came last
    std::vector<float> gains_;   // output channel x link channel
    std::vector<int> sourceOf_;  // a plain copy: the link channel each output takes, -1 none
    bool plainCopy_ = false;
    std::vector<float> mixed_;    // the latest frames, mixed, on their way to libsoxr
    std::vector<float> pending_;  // frames ready for take()
    std::size_t taken_ = 0;       // samples of pending_ already taken

    soxr* resampler_ = nullptr;
    int resamplerRate_ = 0;
    std::int64_t convertedIn_ = 0;   // link frames fed to the running conversion
    std::int64_t convertedOut_ = 0;  // frames it gave so far
};

}  // namespace mm
