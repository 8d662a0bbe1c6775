/*
 * Gives recognisers a bounds-checked match against the head already read, and a read at any offset
 * that is served from the head when the head covers it, or else from the source.
 */
#include "mm/core/recognise.h"

#include <cstring>

namespace mm {

bool ProbeInput::has(std::size_t offset, const void* magic, std::size_t length) const {
    return headSize >= offset + length && std::memcmp(head + offset, magic, length) == 0;
}

bool ProbeInput::readAt(std::int64_t offset, void* buffer, std::size_t size) const {
    // Offset 4090 with size 8 and a 4096-byte head ends at 4098, so that read goes to the source
    // instead.
    if (offset >= 0 && static_cast<std::uint64_t>(offset) + size <= headSize) {
        std::memcpy(buffer, head + offset, size);
        return true;
    }
    return source.seek(offset) && source.readFully(buffer, size) == static_cast<std::int64_t>(size);
}

}  // namespace mm
