// The Ogg Vorbis decoder: libvorbisfile over a ByteSource, every link of a
// chained stream in order, joined into the first link's format (see
// link_joiner.h), streamed block by block.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libvorbisfile refuses the headers or the first link's
// format does not play, kMciNoSound when the stream holds no frames.
std::unique_ptr<Decoder> openVorbisDecoder(ByteSource& source, Error& error);

}  // namespace mm
