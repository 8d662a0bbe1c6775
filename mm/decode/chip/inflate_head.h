// The first bytes of a deflate stream, decoded without a library, so that a
// recogniser linked into the program can tell what a gzip file holds (a VGM
// or anything else) before the module and zlib are loaded. It decodes every
// block type, stops once `capacity` bytes are out, and refuses a broken
// stream; it never reads past `size`.
#pragma once

#include <cstddef>

namespace mm::chip {

// Decodes the deflate stream in `data` (`size` bytes) into `out` until
// `capacity` bytes are out, the stream ends or the input runs out. Returns
// the number of bytes written, or -1 when the stream is broken before that.
long inflateHead(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t capacity);

// Where the deflate stream of a gzip member starts (after its header and
// its optional fields), or 0 when `head` is no gzip header we accept:
// magic 1F 8B, method 8, no reserved flag bits, all within `size` bytes.
std::size_t gzipDataStart(const unsigned char* head, std::size_t size);

}  // namespace mm::chip
