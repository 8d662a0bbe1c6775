// The WavPack decoder, by libwavpack reading through our ByteSource: integer
// samples of 1 to 4 bytes and 32-bit float, DSD as PCM, 1 to 32 channels
// with the speakers of the file's channel mask. A hybrid file is decoded
// lossless when its correction file stands beside it
// (ByteSource::openCompanion(".wvc")), lossy otherwise; the trace says which.
// Samples come as the library unpacks them, a block at a time, so memory
// stays flat; a file cut short ends after its last whole block.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libwavpack refuses the file (a correction file alone
// among others) or its channels are more than play, kMciNoSound when it
// holds no samples.
std::unique_ptr<Decoder> openWavpackDecoder(ByteSource& source, Error& error);

}  // namespace mm
