#include "mm/decode/voc/companding.h"

namespace mm {

std::int16_t expandMuLaw(std::uint8_t code) {
    // Stored inverted; the segment doubles the step, the bias of 0x84 makes
    // every segment start where the previous one ended.
    unsigned inverted = ~code & 0xFFu;
    unsigned exponent = (inverted >> 4) & 0x7;
    unsigned mantissa = inverted & 0xF;
    int magnitude = static_cast<int>(((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<std::int16_t>((inverted & 0x80) != 0 ? -magnitude : magnitude);
}

std::int16_t expandALaw(std::uint8_t code) {
    // Every other bit is stored inverted; segment 0 is linear, the others
    // carry an implied leading one.
    unsigned value = code ^ 0x55u;
    unsigned exponent = (value >> 4) & 0x7;
    unsigned mantissa = value & 0xF;
    int magnitude = static_cast<int>((mantissa << 4) + 8);
    if (exponent > 0) magnitude = (magnitude + 0x100) << (exponent - 1);
    return static_cast<std::int16_t>((value & 0x80) != 0 ? magnitude : -magnitude);
}

}  // namespace mm
