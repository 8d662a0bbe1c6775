/*
 * Computes the output's channel order from the first segment, and the gain matrix that mixes any
 * later segment into that order. speakerGains either keeps channels by index or passes each named
 * segment channel to MixBuilder. MixBuilder adds its gain to the stream channel of the same
 * speaker, or falls back step by step to neighbouring speakers. placeUnnamed then pairs up unnamed
 * channels, and any row whose gains sum above 1 is scaled down.
 */
#include "mm/convert/speaker_mix.h"

#include <algorithm>
#include <numeric>
#include <span>

namespace mm {
namespace {

using S = Speaker;

// -3 dB as an amplitude factor, 1/√2: a signal split over two speakers at this gain keeps its
// total power.
constexpr float kMinus3dB = 0.70710678f;

// Also false for a format with no channels; speakerGains then falls back to keeping channels by
// index.
bool namesAnySpeaker(const StreamFormat& format) {
    for (int c = 0; c < format.channels; ++c)
        if (format.speaker(c) != S::kUnnamed) return true;
    return false;
}

// Builds the gains into one stream layout (see the header for the rules).
class MixBuilder {
public:
    // Keeps references to the target format and to the caller's gains, so both must outlive the
    // builder; gains holds to.channels rows of inChannels entries.
    MixBuilder(const StreamFormat& to, std::size_t inChannels, std::vector<float>& gains)
        : to_(to), inChannels_(inChannels), gains_(gains) {}

    // Sends speaker `speaker` of segment channel `in` at `gain` to the stream.
    void place(Speaker speaker, std::size_t in, float gain, int depth = 0) {
        // Gains are added, not set, so several segment channels can feed one stream channel;
        // speakerGains scales such rows afterwards.
        if (int found = find(speaker); found >= 0) {
            gains_[static_cast<std::size_t>(found) * inChannels_ + in] += gain;
            return;
        }
        // Fallbacks can cycle, since front left goes to centre and centre goes back to left and
        // right. In a stream lacking FL, FR and FC, front left goes FL→FC→FL→FC→FL, reaches depth
        // 4 and its gain is dropped.
        if (depth > 3) return;
        switch (speaker) {
            case S::kFrontCenter:
                pair(S::kFrontLeft, S::kFrontRight, in, gain * kMinus3dB, depth);
                break;
            case S::kFrontLeft:
            case S::kFrontRight:
                // Reached only when the stream lacks this front speaker. In stereo to mono, both
                // fronts land on the centre at full gain, and the row scaling halves them, giving
                // the mean.
                place(S::kFrontCenter, in, gain, depth + 1);
                break;  // a mono stream
            case S::kLowFrequency:
            case S::kUnnamed:  // placed by placeUnnamed()
                break;
            case S::kBackLeft:
                side(S::kSideLeft, S::kFrontLeft, in, gain, depth);
                break;
            case S::kBackRight:
                side(S::kSideRight, S::kFrontRight, in, gain, depth);
                break;
            case S::kSideLeft:
                side(S::kBackLeft, S::kFrontLeft, in, gain, depth);
                break;
            case S::kSideRight:
                side(S::kBackRight, S::kFrontRight, in, gain, depth);
                break;
            case S::kBackCenter:
                if (has(S::kBackLeft) && has(S::kBackRight))
                    pair(S::kBackLeft, S::kBackRight, in, gain * kMinus3dB, depth);
                else if (has(S::kSideLeft) && has(S::kSideRight))
                    pair(S::kSideLeft, S::kSideRight, in, gain * kMinus3dB, depth);
                else
                    pair(S::kFrontLeft, S::kFrontRight, in, gain * 0.5f, depth);
                break;
            default:
                // Speakers between the fronts or on top move one step to a nearer speaker, which
                // may itself fall back further.
                place(nearest(speaker), in, gain, depth + 1);
                break;
        }
    }

private:
    // The speaker below a top one, or beside one between the fronts.
    static Speaker nearest(Speaker speaker) {
        switch (speaker) {
            case S::kFrontLeftOfCenter:
            case S::kTopFrontLeft:
                return S::kFrontLeft;
            case S::kFrontRightOfCenter:
            case S::kTopFrontRight:
                return S::kFrontRight;
            case S::kTopBackLeft:
                return S::kBackLeft;
            case S::kTopBackRight:
                return S::kBackRight;
            case S::kTopBackCenter:
                return S::kBackCenter;
            default:
                return S::kFrontCenter;  // top centre, top front centre
        }
    }
    int find(Speaker speaker) const {
        for (int o = 0; o < to_.channels; ++o)
            if (to_.speaker(o) == speaker) return o;
        return -1;
    }
    bool has(Speaker speaker) const { return find(speaker) >= 0; }
    // Each speaker of the pair is placed on its own, so one that the stream lacks falls back
    // separately.
    void pair(Speaker a, Speaker b, std::size_t in, float gain, int depth) {
        place(a, in, gain, depth + 1);
        place(b, in, gain, depth + 1);
    }
    // Moves a side or back speaker to its neighbour on the same side at full gain, or else to that
    // side's front at -3 dB.
    void side(Speaker near, Speaker front, std::size_t in, float gain, int depth) {
        if (has(near))
            place(near, in, gain, depth + 1);
        else
            place(front, in, gain * kMinus3dB, depth + 1);
    }

    const StreamFormat& to_;
    std::size_t inChannels_;
    std::vector<float>& gains_;
};

// Unnamed channels of the segment go to the stream's unnamed ones, in order.
void placeUnnamed(const StreamFormat& from, const StreamFormat& to, std::vector<float>& gains) {
    // Gains here are set, not added. Each unnamed stream channel takes at most one segment
    // channel, because next moves past it.
    auto in = static_cast<std::size_t>(from.channels);
    int next = 0;
    for (int c = 0; c < from.channels; ++c) {
        if (from.speaker(c) != S::kUnnamed) continue;
        while (next < to.channels && to.speaker(next) != S::kUnnamed) ++next;
        // Once the stream's unnamed channels run out, the remaining unnamed segment channels are
        // dropped.
        if (next == to.channels) return;
        gains[static_cast<std::size_t>(next++) * in + static_cast<std::size_t>(c)] = 1.0f;
    }
}

}  // namespace

std::vector<int> outputChannelOrder(const StreamFormat& first) {
    // A negative channel count gives an empty order.
    std::vector<int> order(static_cast<std::size_t>(std::max(first.channels, 0)));
    std::iota(order.begin(), order.end(), 0);
    // Stable, so channels naming the same speaker keep their relative order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return first.speaker(a) < first.speaker(b); });
    return order;
}

StreamFormat outputOrder(const StreamFormat& first) {
    StreamFormat stream = first;
    if (!first.namedSpeakers) return stream;  // the usual orders are the output's order already
    std::vector<int> order = outputChannelOrder(first);
    // Only the speaker list is reordered; every other field is the copy of first.
    for (std::size_t i = 0; i < order.size(); ++i) stream.speakers[i] = first.speaker(order[i]);
    return stream;
}

std::vector<float> speakerGains(const StreamFormat& from, const StreamFormat& to) {
    auto in = static_cast<std::size_t>(from.channels), out = static_cast<std::size_t>(to.channels);
    std::vector<float> gains(out * in, 0.0f);
    // Index fallback example: 6 segment channels into a 2-channel stream keep channels 0 and 1
    // (gains[0] and gains[7]) and drop the rest.
    if (!namesAnySpeaker(from) || !namesAnySpeaker(to)) {
        for (std::size_t c = 0; c < std::min(in, out); ++c) gains[c * in + c] = 1.0f;
        return gains;
    }
    MixBuilder builder(to, in, gains);
    for (int c = 0; c < from.channels; ++c) {
        auto channel = static_cast<std::size_t>(c);
        // A mono segment goes to front left and right at full gain, whatever speaker its one
        // channel names. Each row then holds a single 1 and needs no scaling.
        if (in == 1 && out >= 2) {
            builder.place(S::kFrontLeft, channel, 1.0f);
            builder.place(S::kFrontRight, channel, 1.0f);
        } else if (from.speaker(c) != S::kUnnamed) {
            builder.place(from.speaker(c), channel, 1.0f);
        }
    }
    placeUnnamed(from, to, gains);
    // A stream channel fed by several segment channels must not clip.
    for (std::size_t o = 0; o < out; ++o) {
        std::span<float> row(gains.data() + o * in, in);
        float sum = std::accumulate(row.begin(), row.end(), 0.0f);
        // Example: left, right and centre into stereo put 1 and 0.707 in the left row; the sum of
        // 1.707 scales them to about 0.586 and 0.414. Rows at or below 1 stay as they are.
        if (sum > 1.0f)
            for (float& gain : row) gain /= sum;
    }
    return gains;
}

}  // namespace mm
