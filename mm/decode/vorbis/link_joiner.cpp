/*
 * Mixes each link's channels into the stream's through a gain matrix and, for a link at another
 * rate, resamples the mixed frames with libsoxr, gathering the result in pending_ for take(). push
 * compares each link's format with the last one: a new channel count or order rebuilds the gains
 * with setMix, and a new rate drains the running conversion to its exact length before another
 * starts. Frames at the stream's rate go straight into pending_; the others pass through mixed_
 * and convert. Each push clears pending_, so take() must have emptied it first, and finish drains
 * the last conversion.
 */
#include "mm/decode/vorbis/link_joiner.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace mm {
namespace {

// Speakers in the order of their bits in a WAVE_FORMAT_EXTENSIBLE mask.
enum Place { FL, FR, FC, LFE, BL, BR, BC, SL, SR };

// The speakers of 1 to 8 channels in Vorbis order, and in the layer's.
constexpr std::size_t kKnownLayouts = 8;
// Indexed by channel count minus one: the speaker of each link channel, in Vorbis order; 5.1 is
// FL, FC, FR, BL, BR, LFE.
const std::vector<Place> kVorbisLayouts[kKnownLayouts] = {{FC},
                                                            {FL, FR},
                                                            {FL, FC, FR},
                                                            {FL, FR, BL, BR},
                                                            {FL, FC, FR, BL, BR},
                                                            {FL, FC, FR, BL, BR, LFE},
                                                            {FL, FC, FR, SL, SR, BC, LFE},
                                                            {FL, FC, FR, SL, SR, BL, BR, LFE}};
// The same speakers in the stream's order; MixBuilder finds each output row by the speaker's
// position here.
const std::vector<Place> kLayerLayouts[kKnownLayouts] = {{FC},
                                                           {FL, FR},
                                                           {FL, FR, FC},
                                                           {FL, FR, BL, BR},
                                                           {FL, FR, FC, BL, BR},
                                                           {FL, FR, FC, LFE, BL, BR},
                                                           {FL, FR, FC, LFE, BC, SL, SR},
                                                           {FL, FR, FC, LFE, BL, BR, SL, SR}};

// -3 dB as an amplitude, 1/sqrt(2), so a signal split over two speakers keeps its power.
constexpr float kMinus3dB = 0.70710678f;

// Only links in Vorbis order with 1 to 8 channels have entries in the tables; any other link is
// mixed by channel index.
bool knownLayout(LinkFormat link) {
    return link.vorbisOrder && link.channels >= 1 && static_cast<std::size_t>(link.channels) <= kKnownLayouts;
}

// Builds the gains of one output layout from one link layout (see the
// header for the rules).
class MixBuilder {
public:
    // Holds references only; `gains` must already hold out x in zeros, and place() adds to it, so
    // speakers that share an output channel accumulate.
    MixBuilder(const std::vector<Place>& out, std::size_t inChannels, std::vector<float>& gains)
        : out_(out), inChannels_(inChannels), gains_(gains) {}

    // Sends speaker `speaker` of link channel `in` at `gain` to the output.
    void place(Place speaker, std::size_t in, float gain, int depth = 0) {
        auto found = std::find(out_.begin(), out_.end(), speaker);
        if (found != out_.end()) {
            // Row is the output channel, column the link channel, as setMix lays the matrix out.
            gains_[static_cast<std::size_t>(found - out_.begin()) * inChannels_ + in] += gain;
            return;
        }
        // Bounds the recursion: a speaker whose substitutes are all missing too, such as FL going
        // to FC and FC back to FL and FR, is dropped past depth 3 instead of looping.
        if (depth > 3) return;
        switch (speaker) {
            case FC:
                pair(FL, FR, in, gain * kMinus3dB, depth);
                break;
            case FL:
            case FR:
                place(FC, in, gain, depth + 1);
                break;  // a mono stream
            case LFE:
                break;
            // A back speaker goes to its side speaker at full level if the stream has one, else to
            // its front at -3 dB; SL and SR try the back first.
            case BL:
                side(SL, FL, in, gain, depth);
                break;
            case BR:
                side(SR, FR, in, gain, depth);
                break;
            case SL:
                side(BL, FL, in, gain, depth);
                break;
            case SR:
                side(BR, FR, in, gain, depth);
                break;
            // Into a 7.1 stream a back centre goes to BL and BR at -3 dB each; into stereo, to FL
            // and FR at half level.
            case BC:
                if (has(BL) && has(BR))
                    pair(BL, BR, in, gain * kMinus3dB, depth);
                else if (has(SL) && has(SR))
                    pair(SL, SR, in, gain * kMinus3dB, depth);
                else
                    pair(FL, FR, in, gain * 0.5f, depth);
                break;
        }
    }

private:
    bool has(Place speaker) const { return std::find(out_.begin(), out_.end(), speaker) != out_.end(); }
    void pair(Place a, Place b, std::size_t in, float gain, int depth) {
        place(a, in, gain, depth + 1);
        place(b, in, gain, depth + 1);
    }
    void side(Place near, Place front, std::size_t in, float gain, int depth) {
        if (has(near))
            place(near, in, gain, depth + 1);
        else
            place(front, in, gain * kMinus3dB, depth + 1);
    }

    const std::vector<Place>& out_;
    std::size_t inChannels_;
    std::vector<float>& gains_;
};

}  // namespace

// link_ starts at zero channels, so the first push always differs from it and builds the mix.
LinkJoiner::LinkJoiner(StreamFormat output, LinkFormat first) : output_(output), outputLayout_(first) {}

LinkJoiner::~LinkJoiner() { stopConversion(); }

void LinkJoiner::setMix(LinkFormat link) {
    auto in = static_cast<std::size_t>(link.channels), out = static_cast<std::size_t>(output_.channels);
    gains_.assign(out * in, 0.0f);
    if (knownLayout(link) && knownLayout(outputLayout_)) {
        MixBuilder builder(kLayerLayouts[out - 1], in, gains_);
        const std::vector<Place>& speakers = kVorbisLayouts[in - 1];
        for (std::size_t c = 0; c < in; ++c) {
            // A mono link reaches FL and FR at full level rather than FC, and does so even when
            // the stream has an FC.
            if (in == 1 && out >= 2) {
                builder.place(FL, c, 1.0f);
                builder.place(FR, c, 1.0f);
            } else {
                builder.place(speakers[c], c, 1.0f);
            }
        }
    } else {
        // Channel c feeds output channel c; extra link channels are dropped and extra output
        // channels stay silent.
        for (std::size_t c = 0; c < std::min(in, out); ++c) gains_[c * in + c] = 1.0f;
    }
    // An output channel fed by several link channels must not clip.
    for (std::size_t o = 0; o < out; ++o) {
        std::span<float> row(gains_.data() + o * in, in);
        float sum = 0;
        for (float gain : row) sum += gain;
        if (sum > 1.0f)
            for (float& gain : row) gain /= sum;
    }
    // Most links only need their channels put in order: copy those plainly.
    plainCopy_ = true;
    sourceOf_.assign(out, -1);
    for (std::size_t o = 0; o < out && plainCopy_; ++o) {
        for (std::size_t c = 0; c < in; ++c) {
            float gain = gains_[o * in + c];
            if (gain == 0.0f) continue;
            if (gain != 1.0f || sourceOf_[o] >= 0) plainCopy_ = false;
            sourceOf_[o] = static_cast<int>(c);
        }
    }
}

void LinkJoiner::mix(const float* const* channels, std::size_t stride, std::size_t frames, std::vector<float>& into) {
    auto in = static_cast<std::size_t>(link_.channels), out = static_cast<std::size_t>(output_.channels);
    // Appends after what `into` already holds, interleaved in the output's channels.
    std::size_t start = into.size();
    into.resize(start + frames * out);
    float* mixed = into.data() + start;
    if (plainCopy_) {
        for (std::size_t o = 0; o < out; ++o) {
            float* to = mixed + o;
            if (sourceOf_[o] < 0) {
                for (std::size_t f = 0; f < frames; ++f) to[f * out] = 0.0f;
                continue;
            }
            const float* from = channels[sourceOf_[o]];
            for (std::size_t f = 0; f < frames; ++f) to[f * out] = from[f * stride];
        }
        return;
    }
    // The general path: each output sample is the gain-weighted sum of that frame's link samples.
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t o = 0; o < out; ++o) {
            float sum = 0;
            for (std::size_t c = 0; c < in; ++c) sum += gains_[o * in + c] * channels[c][f * stride];
            mixed[f * out + o] = sum;
        }
    }
}

std::size_t LinkJoiner::push(const float* const* channels, std::size_t stride, std::size_t frames, LinkFormat link,
                             Error& error) {
    pending_.clear();
    taken_ = 0;
    if (!(link == link_)) {
        // The old conversion is drained before anything of the new link is mixed, so its tail
        // lands in pending_ first; this includes a switch back to the stream's own rate.
        if (resampler_ != nullptr && link.sampleRate != resamplerRate_ && !flushConversion(error)) return 0;
        // Mixing happens before conversion, so libsoxr always sees the output's channel count, and
        // a change of rate alone keeps the gains.
        if (link.channels != link_.channels || link.vorbisOrder != link_.vorbisOrder) setMix(link);
        link_ = link;
        // Starts only when none runs: links in a row at the same foreign rate share one conversion
        // and are not flushed between them.
        if (link.sampleRate != output_.sampleRate && resampler_ == nullptr && !startConversion(link.sampleRate, error))
            return 0;
    }
    if (resampler_ == nullptr) {
        mix(channels, stride, frames, pending_);
        return frames;
    }
    // A link at a far lower rate than the stream's is taken a little at a
    // time, so that what one push makes stays small whatever the ratio.
    constexpr std::int64_t kMaxOutputFrames = 8192;
    // From 8000 Hz into 48000 Hz: 8192 * 8000 / 48000 = 1365 frames a push; a rate above the
    // stream's lets more than 8192 through, and at least 1 is always taken.
    auto most =
        static_cast<std::size_t>(std::max<std::int64_t>(1, kMaxOutputFrames * resamplerRate_ / output_.sampleRate));
    frames = std::min(frames, most);
    mixed_.clear();
    mix(channels, stride, frames, mixed_);
    return convert(mixed_.data(), frames, error) ? frames : 0;
}

bool LinkJoiner::finish(Error& error) { return resampler_ == nullptr || flushConversion(error); }

std::size_t LinkJoiner::take(float* out, std::size_t maxFrames) {
    auto channels = static_cast<std::size_t>(output_.channels);
    std::size_t frames = std::min(maxFrames, (pending_.size() - taken_) / channels);
    std::copy_n(pending_.data() + taken_, frames * channels, out);
    taken_ += frames * channels;
    return frames;
}

bool LinkJoiner::startConversion(int rate, Error& error) {
    soxr_error_t failure = nullptr;
    resampler_ = soxr_create(rate, output_.sampleRate, static_cast<unsigned>(output_.channels), &failure, nullptr,
                             nullptr, nullptr);
    if (resampler_ == nullptr) return fail(error, kMciReadFailed, "soxr_create: %s", failure ? failure : "failed");
    resamplerRate_ = rate;
    // Counters restart so that flushConversion measures the length of this conversion only.
    convertedIn_ = convertedOut_ = 0;
    return true;
}

bool LinkJoiner::convert(const float* in, std::size_t frames, Error& error) {
    auto channels = static_cast<std::size_t>(output_.channels);
    double ratio = static_cast<double>(output_.sampleRate) / resamplerRate_;
    // Room for the whole expected output plus a margin: 1365 frames at ratio 6 give 8190 + 64 =
    // 8254 frames.
    std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 64;
    std::size_t used = 0;
    // Each pass appends room frames to pending_, then shrinks it to what libsoxr wrote.
    while (used < frames) {
        std::size_t start = pending_.size();
        pending_.resize(start + room * channels);
        std::size_t inDone = 0, outDone = 0;
        soxr_error_t failure = soxr_process(resampler_, in + used * channels, frames - used, &inDone,
                                            pending_.data() + start, room, &outDone);
        pending_.resize(start + outDone * channels);
        if (failure != nullptr) return fail(error, kMciReadFailed, "soxr_process: %s", failure);
        used += inDone;
        convertedOut_ += static_cast<std::int64_t>(outDone);
        // A pass that neither took input nor gave output would repeat for ever.
        if (inDone == 0 && outDone == 0) break;
    }
    // Counts every frame handed over, even ones left after that break, so the flushed length
    // follows the frames pushed.
    convertedIn_ += static_cast<std::int64_t>(frames);
    return true;
}

// Drains the conversion of the link that ended and cuts or holds its output
// to the exact length, so that the next link starts where it should.
bool LinkJoiner::flushConversion(Error& error) {
    auto channels = static_cast<std::size_t>(output_.channels);
    // 1000 frames from 44100 Hz into 48000 Hz: 1000 * 48000 / 44100 = 1088.4, so 1088 frames.
    std::int64_t wanted = std::llround(static_cast<double>(convertedIn_) * output_.sampleRate / resamplerRate_);
    constexpr std::size_t kFlushBlock = 1024;
    while (convertedOut_ < wanted) {
        std::size_t start = pending_.size();
        pending_.resize(start + kFlushBlock * channels);
        std::size_t outDone = 0;
        // A null input tells libsoxr that input has ended, so it releases what it still holds,
        // 1024 frames at a time.
        soxr_error_t failure =
            soxr_process(resampler_, nullptr, 0, nullptr, pending_.data() + start, kFlushBlock, &outDone);
        pending_.resize(start + outDone * channels);
        if (failure != nullptr) return fail(error, kMciReadFailed, "soxr_process: %s", failure);
        convertedOut_ += static_cast<std::int64_t>(outDone);
        if (outDone == 0) break;
    }
    // libsoxr may end a frame or two off the exact length: cut what it gave
    // beyond it (only flushed frames, still pending), or hold silence.
    if (convertedOut_ > wanted) {
        // Capped at pending_, since output from earlier pushes has already been taken and cannot
        // be cut.
        std::size_t extra = std::min(static_cast<std::size_t>(convertedOut_ - wanted) * channels, pending_.size());
        pending_.resize(pending_.size() - extra);
    } else if (convertedOut_ < wanted) {
        pending_.resize(pending_.size() + static_cast<std::size_t>(wanted - convertedOut_) * channels, 0.0f);
    }
    // Deletes the converter, so the next foreign rate starts a new one with fresh counters.
    stopConversion();
    return true;
}

void LinkJoiner::stopConversion() {
    // Safe to call twice: the destructor calls it again after flushConversion.
    if (resampler_ != nullptr) soxr_delete(resampler_);
    resampler_ = nullptr;
}

}  // namespace mm
