// The FLAC decoder, by libFLAC: native FLAC (also behind ID3v2 tags, which
// libFLAC skips) and FLAC in Ogg, every link of a chain; 4 to 32 bits, 1 to
// 8 channels, in the usual order. A frame at another rate or channel count
// than the last (or the next link of a chain) starts a new segment.
// Metadata blocks other than STREAMINFO (pictures, padding) are skipped,
// never held. Frames are decoded one at a time, so memory stays flat; a
// stream cut short ends after its last whole frame.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libFLAC finds no stream information or a format
// outside what plays, kMciNoSound when the stream says it holds no samples.
std::unique_ptr<Decoder> openFlacDecoder(ByteSource& source, Error& error);

}  // namespace mm
