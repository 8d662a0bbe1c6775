// The shape of a stream of interleaved 32-bit float frames, and the speaker
// each of its channels feeds.
#pragma once

#include <array>
#include <cstdint>

namespace mm {

constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 32;

// Speaker positions, numbered as the bits of WAVE_FORMAT_EXTENSIBLE's channel
// mask (and so in the order that format and the sound servers use);
// kUnnamed is a channel that feeds no named speaker and is kept by its index.
enum class Speaker : std::uint8_t {
    kFrontLeft,
    kFrontRight,
    kFrontCenter,
    kLowFrequency,
    kBackLeft,
    kBackRight,
    kFrontLeftOfCenter,
    kFrontRightOfCenter,
    kBackCenter,
    kSideLeft,
    kSideRight,
    kTopCenter,
    kTopFrontLeft,
    kTopFrontCenter,
    kTopFrontRight,
    kTopBackLeft,
    kTopBackCenter,
    kTopBackRight,
    kUnnamed,
};

using SpeakerList = std::array<Speaker, kMaxChannels>;

// The speakers of `channels` channels in the usual order for that count (the
// WAVE_FORMAT_EXTENSIBLE defaults: 1 front centre, 2 front left and right,
// ..., 6 the 5.1 order FL FR FC LFE BL BR, 8 the 7.1 order with the sides
// last); channels past the eighth are kUnnamed.
SpeakerList usualSpeakers(int channels);

struct StreamFormat {
    int sampleRate = 0;  // frames per second
    int channels = 0;    // samples per frame
    // The speaker channel i feeds. A format whose speakers were never named
    // (namedSpeakers false) has the usual order for its channel count.
    SpeakerList speakers{};
    bool namedSpeakers = false;

    // Channel i's speaker, whether named or usual.
    Speaker speaker(int channel) const;
    // Same rate, channel count and speakers.
    bool sameShape(const StreamFormat& other) const;
};

// Limits checked once, where a device is opened and where a segment starts;
// decoders and outputs may trust a format that passed them.
inline bool isPlayableFormat(const StreamFormat& format) {
    return format.sampleRate >= kMinSampleRate && format.sampleRate <= kMaxSampleRate && format.channels >= 1 &&
           format.channels <= kMaxChannels;
}

}  // namespace mm
