// The Ogg Opus decoder: libopusfile over a ByteSource at 48 kHz, read as it
// comes, with the encoder's pre-skip and end trimming honoured, every link
// of a chained stream in order, each with its speakers named (see
// mm/decode/common/ogg_chain.h), streamed block by block.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libopusfile refuses the headers, kMciNoSound when the
// stream holds no frames that play.
std::unique_ptr<Decoder> openOpusDecoder(ByteSource& source, Error& error);

}  // namespace mm
