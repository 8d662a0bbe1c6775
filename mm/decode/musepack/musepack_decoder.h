// The Musepack decoder, by libmpcdec reading through our ByteSource: SV7
// and SV8, mono and stereo. libmpcdec trims the stream to its exact length:
// the synthesis filter's delay and, in SV8, the stream header's beginning
// silence at the start, the header's sample count at the end. Frames are
// decoded one at a time (1152 samples), so memory stays flat; a stream cut
// short or broken midway ends after its last good frame.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libmpcdec refuses the stream header or its format is
// outside what plays, kMciNoSound when the stream holds no samples.
std::unique_ptr<Decoder> openMusepackDecoder(ByteSource& source, Error& error);

}  // namespace mm
