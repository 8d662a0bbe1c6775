// MIDI's variable-length numbers (7 bits a byte, the top bit set on every
// byte but the last), as the MIDI module and the CMF mending both write
// them.
#pragma once

#include <cstdint>
#include <vector>

namespace mm {

// Appends `value` (at most 28 bits count; higher ones are dropped) to `out`
// in one to four bytes.
inline void appendMidiNumber(std::vector<unsigned char>& out, std::uint32_t value) {
    unsigned char groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 4);
    while (count > 1) out.push_back(groups[--count] | 0x80);
    out.push_back(groups[0]);
}

}  // namespace mm
