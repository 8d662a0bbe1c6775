// Unsigned integers read from bytes in either order, for every header the
// decoders and recognisers parse.
#pragma once

#include <cstdint>

namespace mm {

inline std::uint32_t readBe16(const unsigned char* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
inline std::uint32_t readBe32(const unsigned char* p) { return readBe16(p) << 16 | readBe16(p + 2); }
inline std::uint32_t readLe16(const unsigned char* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
inline std::uint32_t readLe32(const unsigned char* p) { return readLe16(p + 2) << 16 | readLe16(p); }

}  // namespace mm
