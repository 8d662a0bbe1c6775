// G.711 expansion of mu-law and A-law bytes to 16-bit linear samples, the
// same values libsndfile and the telephone standard give.
#pragma once

#include <cstdint>

namespace mm {

// Returns the 16-bit linear value of a mu-law byte (0xFF and 0x7F are 0;
// 0x00 is -32124, 0x80 is +32124).
std::int16_t expandMuLaw(std::uint8_t code);

// Returns the 16-bit linear value of an A-law byte (0xD5 is +8, 0x55 is -8,
// 0xAA is +32256, 0x2A is -32256).
std::int16_t expandALaw(std::uint8_t code);

}  // namespace mm
