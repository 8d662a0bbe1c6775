// The Ogg Speex decoder: libogg's pages and libspeex's decoder over a
// ByteSource, narrowband, wideband and ultra-wideband, mono and (intensity)
// stereo, at the header's rate. The length is the source's, as the
// reference decoder trims it: the encoder's lookahead (the first page's
// samples past its granule position) and the decoder's own are dropped at
// the start, and the last page ends at its granule position. Every link of
// a chain plays in turn (mm/decode/common/ogg_chain.h); a packet at a time,
// so memory stays flat.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when the first packet is no Speex header it takes,
// kMciNoSound when the stream holds no frames.
std::unique_ptr<Decoder> openSpeexDecoder(ByteSource& source, Error& error);

}  // namespace mm
