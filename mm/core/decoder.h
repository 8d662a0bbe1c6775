// The one shape every decoder has. A decoder is made by its module's factory
// (see module_abi.h), which reads the file's header; read() then returns
// frames until the sound ends; destroying the decoder releases everything it
// holds.
//
// A decoder never converts: it returns frames in the format they are in.
// - format() describes the frames the latest read() returned (before the
//   first read, the frames the first read will return). A file that changes
//   its rate, channel count or speakers midway (a VOC block at another rate,
//   the next link of a chained Ogg stream, a FLAC frame at another rate)
//   starts a new segment: no read() mixes two formats, and format() changes
//   only between reads. The device's conversion stage joins segments into the
//   one format the output plays.
// - Channels are in the decoder's own order, each naming its speaker in
//   format().speakers; nothing is reordered by hand.
// - The end: read() returns 0 with `error` unset. A failure after some frames
//   comes back with the read that returns the last good frames (a count > 0
//   with `error` set: "these are the last; then this failed"), or with a read
//   of 0 frames. Either way the device plays what was returned, then stops
//   and reports the failure; read() is not called again after `error` is set.
#pragma once

#include <cstddef>

#include "mm/core/error.h"
#include "mm/core/stream_format.h"

namespace mm {

class Decoder {
public:
    virtual ~Decoder() = default;

    // The format of the latest read()'s frames (see above).
    virtual StreamFormat format() const = 0;

    // Decodes up to `maxFrames` frames into `frames`, which has room for
    // maxFrames * kMaxChannels floats (a new segment may have more channels
    // than the last). Samples are nominally in [-1, 1]; the device cleans what
    // is not. Returns the number of frames written (see above for 0 and
    // `error`).
    virtual std::size_t read(float* frames, std::size_t maxFrames, Error& error) = 0;
};

}  // namespace mm
