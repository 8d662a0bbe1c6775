// The read loop the chained-Ogg decoders (Vorbis and Opus) share.
//
// A chained Ogg stream is links one after another, each with its own rate,
// channel count and speakers. The codec's library reads the stream as it
// comes (opened without seeking), so each link's headers are read when the
// link starts and dropped when it ends: memory does not grow with the
// number of links, and the sound starts before the last link is reached.
// Each link whose shape differs from the one before starts a new segment
// (see mm/core/decoder.h); the device's conversion stage joins them.
#pragma once

#include <cstddef>

#include "mm/core/decoder.h"

namespace mm {

// The format of `channels` channels at `rate` in Vorbis order (which Opus
// mapping families 0 and 1 share), speakers named; past eight channels, or
// when `knownOrder` is false, the channels feed no named speaker.
StreamFormat vorbisOrderFormat(int rate, int channels, bool knownOrder = true);

// One packet's frames as the codec's library gave them: sample f of channel
// c is at channels[c][f * stride]; valid until the next decodeBlock().
struct OggBlock {
    StreamFormat format;
    const float* const* channels = nullptr;
    std::size_t stride = 1;
    std::size_t frames = 0;
};

class OggChainDecoder : public Decoder {
public:
    StreamFormat format() const override { return format_; }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

protected:
    enum class Step { kBlock, kHole, kEnd, kFailed };

    // Decodes the next packet into `block`: kBlock with its frames (perhaps
    // none), kHole where pages were missing (decoding goes on), kEnd at the
    // end of the sound or after a fault after which nothing decodes (traced),
    // kFailed with `error` set when the file could not be read.
    virtual Step decodeBlock(OggBlock& block, Error& error) = 0;

    // Decodes up to the first frames, so that format() is known; false with
    // `error` set (kMciNoSound when the stream holds no frames). Called once
    // by the subclass's factory.
    bool start(Error& error);

private:
    // Makes block_ hold frames again; false at the end (or with `error` set).
    bool nextBlock(Error& error);
    // Copies up to `maxFrames` of block_'s frames to `out`, interleaved.
    std::size_t copyOut(float* out, std::size_t maxFrames);

    StreamFormat format_;
    OggBlock block_;
    std::size_t blockDone_ = 0;
    bool ended_ = false;
};

}  // namespace mm
