/*
 * Turns the packets a codec subclass decodes into interleaved float reads. start() pulls the first
 * block that holds frames so format() is known; read() then drains block_ through copyOut(), and
 * nextBlock() refills it, skipping holes and empty blocks. Once ended_ is set, decodeBlock() is
 * not called again. A read never mixes two shapes: on a change it stops short, and the next read
 * adopts the new format.
 */
#include "mm/decode/common/ogg_chain.h"

#include <algorithm>

#include "mm/core/trace.h"

namespace mm {
namespace {

using S = Speaker;

// The Vorbis channel order for one to eight channels.
constexpr Speaker kVorbisOrder[8][8] = {
    {S::kFrontCenter},
    {S::kFrontLeft, S::kFrontRight},
    {S::kFrontLeft, S::kFrontCenter, S::kFrontRight},
    {S::kFrontLeft, S::kFrontRight, S::kBackLeft, S::kBackRight},
    {S::kFrontLeft, S::kFrontCenter, S::kFrontRight, S::kBackLeft, S::kBackRight},
    {S::kFrontLeft, S::kFrontCenter, S::kFrontRight, S::kBackLeft, S::kBackRight, S::kLowFrequency},
    {S::kFrontLeft, S::kFrontCenter, S::kFrontRight, S::kSideLeft, S::kSideRight, S::kBackCenter, S::kLowFrequency},
    {S::kFrontLeft, S::kFrontCenter, S::kFrontRight, S::kSideLeft, S::kSideRight, S::kBackLeft, S::kBackRight,
     S::kLowFrequency},
};

}  // namespace

StreamFormat vorbisOrderFormat(int rate, int channels, bool knownOrder) {
    StreamFormat format{rate, channels};
    format.namedSpeakers = true;
    // Every slot starts unnamed, so a count past eight or an unknown order leaves all channels
    // unnamed.
    format.speakers.fill(Speaker::kUnnamed);
    if (knownOrder && channels >= 1 && channels <= 8)
        std::copy_n(kVorbisOrder[channels - 1], channels, format.speakers.begin());
    return format;
}

bool OggChainDecoder::start(Error& error) {
    // nextBlock() false with no error set means the stream ended before any frame, which is
    // reported as kMciNoSound.
    if (!nextBlock(error)) return error.failed() ? false : fail(error, kMciNoSound, "the file holds no sound frames");
    format_ = block_.format;
    return true;
}

bool OggChainDecoder::nextBlock(Error& error) {
    while (!ended_) {
        switch (decodeBlock(block_, error)) {
            case Step::kHole:
                trace("ogg: a gap in the data, skipped");
                continue;
            case Step::kEnd:
            case Step::kFailed:
                ended_ = true;
                return false;
            case Step::kBlock:
                break;
        }
        if (!isPlayableFormat(block_.format)) {
            // A link the device could not play, or a channel count past what
            // a read has room for: the sound ends before it.
            trace("ogg: a link of %d Hz with %d channels does not play; the sound ends here", block_.format.sampleRate,
                  block_.format.channels);
            // Once ended_ is set, every later call returns false at once.
            ended_ = true;
            return false;
        }
        blockDone_ = 0;
        // A block of zero frames loops back for another packet, so callers never see an empty
        // block_.
        if (block_.frames > 0) return true;
    }
    return false;
}

std::size_t OggChainDecoder::copyOut(float* out, std::size_t maxFrames) {
    auto channels = static_cast<std::size_t>(block_.format.channels);
    std::size_t frames = std::min(maxFrames, block_.frames - blockDone_);
    for (std::size_t c = 0; c < channels; ++c) {
        // The sample of frame blockDone_ + f sits at (blockDone_ + f) * stride; with stride 2 and
        // blockDone_ 3, the first copied sample is channels[c][6].
        const float* from = block_.channels[c] + blockDone_ * block_.stride;
        for (std::size_t f = 0; f < frames; ++f) out[f * channels + c] = from[f * block_.stride];
    }
    blockDone_ += frames;
    return frames;
}

std::size_t OggChainDecoder::read(float* frames, std::size_t maxFrames, Error& error) {
    std::size_t done = 0;
    while (done < maxFrames) {
        // An exhausted block is refilled first; at the end, the frames gathered so far are
        // returned, 0 if none.
        if (blockDone_ == block_.frames && !nextBlock(error)) break;
        if (!block_.format.sameShape(format_)) {
            // A link of another shape: its frames start the next read.
            if (done > 0) break;
            format_ = block_.format;
        }
        done += copyOut(frames + done * static_cast<std::size_t>(format_.channels), maxFrames - done);
    }
    return done;
}

}  // namespace mm
