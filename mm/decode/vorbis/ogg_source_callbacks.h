// The seek and tell callbacks libvorbisfile and libopusfile read a
// ByteSource through. Both libraries seek fseek style and differ only in
// their 64-bit types, so one template serves both; their read callbacks
// differ in what they count and return, and stay with each decoder.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mm/core/byte_source.h"

namespace mm {

// Moves the ByteSource at `user` to `offset` from the start, the current
// position or the end (SEEK_SET, SEEK_CUR, SEEK_END). Returns 0, or -1 when
// the source cannot seek there.
template <typename Offset>
int seekSource(void* user, Offset offset, int whence) {
    auto* source = static_cast<ByteSource*>(user);
    std::int64_t base = whence == SEEK_CUR ? source->tell() : whence == SEEK_END ? source->size() : 0;
    return source->seek(base + offset) ? 0 : -1;
}

// The position of the ByteSource at `user`, in the library's type.
template <typename Position>
Position tellSource(void* user) {
    return static_cast<Position>(static_cast<ByteSource*>(user)->tell());
}

}  // namespace mm
