// The one shape every decoder has. A decoder is made by its module's factory
// (see module_abi.h), which reads the file's header and fixes the stream's
// format; read() then returns frames until the sound ends; destroying the
// decoder releases everything it holds.
#pragma once

#include <cstddef>

#include "mm/core/error.h"
#include "mm/core/stream_format.h"

namespace mm {

class Decoder {
public:
    virtual ~Decoder() = default;

    // Fixed from construction on; a decoder whose file changes its rate
    // midway converts to this rate itself.
    virtual StreamFormat format() const = 0;

    // Decodes up to `maxFrames` frames into `frames`, which has room for
    // maxFrames * format().channels floats in [-1, 1].
    // Returns the number of frames written; 0 means the sound has ended,
    // unless `error` was set, in which case decoding failed.
    virtual std::size_t read(float* frames, std::size_t maxFrames, Error& error) = 0;
};

}  // namespace mm
