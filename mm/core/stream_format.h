#pragma once

namespace mm {

// The shape of a stream of interleaved 32-bit float frames.
struct StreamFormat {
    int sampleRate = 0;  // frames per second
    int channels = 0;    // samples per frame
};

// Limits checked once, where a device is opened; decoders and outputs may
// trust a format that passed them.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 32;

inline bool isPlayableFormat(StreamFormat format) {
    return format.sampleRate >= kMinSampleRate && format.sampleRate <= kMaxSampleRate &&
           format.channels >= 1 && format.channels <= kMaxChannels;
}

}  // namespace mm
