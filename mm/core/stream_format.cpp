/*
 * Names the speaker of each channel of a stream. A format with named speakers keeps its own list;
 * any other format takes the default order for its channel count, from a table with one row for
 * each count from one to eight. sameShape compares two formats by rate, channel count and speaker
 * for each channel.
 */
#include "mm/core/stream_format.h"

namespace mm {
namespace {

using S = Speaker;

// WAVE_FORMAT_EXTENSIBLE's default masks for one to eight channels.
constexpr Speaker kUsual[8][8] = {
    {S::kFrontCenter},
    {S::kFrontLeft, S::kFrontRight},
    {S::kFrontLeft, S::kFrontRight, S::kFrontCenter},
    {S::kFrontLeft, S::kFrontRight, S::kBackLeft, S::kBackRight},
    {S::kFrontLeft, S::kFrontRight, S::kFrontCenter, S::kBackLeft, S::kBackRight},
    {S::kFrontLeft, S::kFrontRight, S::kFrontCenter, S::kLowFrequency, S::kBackLeft, S::kBackRight},
    {S::kFrontLeft, S::kFrontRight, S::kFrontCenter, S::kLowFrequency, S::kBackCenter, S::kSideLeft, S::kSideRight},
    {S::kFrontLeft, S::kFrontRight, S::kFrontCenter, S::kLowFrequency, S::kBackLeft, S::kBackRight, S::kSideLeft,
     S::kSideRight},
};

}  // namespace

// The list is filled with kUnnamed first. A count outside 1 to 8, and every slot past the count,
// stays unnamed, and the table's unused row entries are never read.
SpeakerList usualSpeakers(int channels) {
    SpeakerList speakers;
    speakers.fill(Speaker::kUnnamed);
    if (channels >= 1 && channels <= 8)
        for (int i = 0; i < channels; ++i) speakers[static_cast<std::size_t>(i)] = kUsual[channels - 1][i];
    return speakers;
}

Speaker StreamFormat::speaker(int channel) const {
    // Indices outside the list give kUnnamed rather than reading past the array.
    if (channel < 0 || channel >= kMaxChannels) return Speaker::kUnnamed;
    if (namedSpeakers) return speakers[static_cast<std::size_t>(channel)];
    // With two channels, channel 5 gives kUnnamed, because only slots 0 and 1 are filled.
    return usualSpeakers(channels)[static_cast<std::size_t>(channel)];
}

bool StreamFormat::sameShape(const StreamFormat& other) const {
    if (sampleRate != other.sampleRate || channels != other.channels) return false;
    // Speakers are compared through speaker(). A format that names the usual order therefore
    // matches one that names no speakers.
    for (int i = 0; i < channels; ++i)
        if (speaker(i) != other.speaker(i)) return false;
    return true;
}

}  // namespace mm
