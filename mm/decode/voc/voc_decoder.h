// The Creative voice decoder: every block type and codec of VOC 1.10 and
// 1.20 and repeat loops, streamed with memory that stays flat. A block at
// another rate or channel count starts a new segment; a silence block plays
// its duration in the current segment's rate.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciUnsupportedContent when the header is not a VOC header, kMciNoSound
// when the header points past the end or no block holds sound,
// kMciBadFormat when a block before the first sound is refused (an unknown
// codec, a rate outside what plays, zero or too many channels).
// read() later ends with kMciBadFormat at a refused block, given with the
// last frames before it.
std::unique_ptr<Decoder> openVocDecoder(ByteSource& source, Error& error);

}  // namespace mm
