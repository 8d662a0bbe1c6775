// The Ogg Vorbis decoder: libvorbisfile over a ByteSource, read as it
// comes, every link of a chained stream in order, each in its own format
// with its speakers named (see mm/decode/common/ogg_chain.h), streamed
// block by block.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libvorbisfile refuses the headers, kMciNoSound when the
// stream holds no frames that play.
std::unique_ptr<Decoder> openVorbisDecoder(ByteSource& source, Error& error);

}  // namespace mm
