// ID3v2 tags, which some files carry in front of their sound (MP3, FLAC).
// The layer skips them once before its recognisers look, and the decoders
// skip them with this same reading.
#pragma once

#include <cstdint>

#include "mm/core/byte_source.h"

namespace mm {

// The offset just past the ID3v2 tags at `offset` of `source` (several may
// follow one another), or `offset` itself when none starts there. A tag's
// size field is not trusted to lie within the file: the caller's next read
// will tell. Leaves the source at any position.
std::int64_t skipId3v2Tags(ByteSource& source, std::int64_t offset);

}  // namespace mm
