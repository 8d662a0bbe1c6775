// Which speaker each channel of a segment feeds in the stream the output
// plays, and how a segment of another layout is mixed into it.
//
// The stream's channels are the first segment's speakers in the output's
// order: by Speaker value (the order of WAVE_FORMAT_EXTENSIBLE's mask, which
// the sound servers share), with channels that feed no named speaker after
// them in their own order. A later segment is mixed by speaker: a speaker the
// stream has gets its own channel; one it lacks goes to its neighbours (a
// centre to left and right at -3 dB, a side to the back of its side or else
// the front, a back centre to the backs, the sides or the fronts, a speaker
// between or above others to the one nearest, a mono segment to left and
// right at full level, a stereo one to a mono stream as the mean); LFE is
// dropped where the stream has none; unnamed channels go to the stream's
// unnamed channels in order. Where neither side names its speakers,
// channels are kept by index. A stream channel fed by several is scaled so
// that its gains sum to at most 1.
#pragma once

#include <vector>

#include "mm/core/stream_format.h"

namespace mm {

// The stream format for a first segment of `first`: its rate and channel
// count, its speakers in the output's order (see above).
StreamFormat outputOrder(const StreamFormat& first);

// Where outputOrder() puts the channels of `first`: stream channel i is
// channel order[i] of `first`.
std::vector<int> outputChannelOrder(const StreamFormat& first);

// The gains taking frames of `from` to the channels of `to`: to.channels
// rows of from.channels gains each; stream channel o is the sum over c of
// gains[o * from.channels + c] * sample c.
std::vector<float> speakerGains(const StreamFormat& from, const StreamFormat& to);

}  // namespace mm
