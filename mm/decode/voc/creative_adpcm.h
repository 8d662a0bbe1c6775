// Creative's ADPCM, as the Sound Blaster's DSP expands it: 8-bit unsigned
// samples packed as 4-bit, 3-bit ("2.6-bit") or 2-bit codes. A pure codec:
// a state and a code go in, the next sample comes out; the VOC block walker
// feeds it and owns when a reference byte resets it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mm {

enum class AdpcmWidth { Bits4, Bits3, Bits2 };

// What the DSP keeps between codes: the last sample and the step level.
struct CreativeAdpcmState {
    std::uint8_t sample = 0x80;  // 8-bit unsigned, 0x80 is silence
    std::uint8_t level = 0;      // index into the width's step ladder
};

// The state a block starts from: its reference byte, at the smallest step.
constexpr CreativeAdpcmState adpcmStateFromReference(std::uint8_t reference) { return {reference, 0}; }

// Expands one code (its top bit the sign, the rest the magnitude; only the
// low 4, 3 or 2 bits are used) and returns the new 8-bit unsigned sample.
std::uint8_t decodeAdpcmCode(CreativeAdpcmState& state, AdpcmWidth width, unsigned code);

// How many samples one byte of codes holds: 2, 3 or 4.
constexpr std::size_t adpcmSamplesPerByte(AdpcmWidth width) {
    return width == AdpcmWidth::Bits4 ? 2 : width == AdpcmWidth::Bits3 ? 3 : 4;
}

// Expands the codes of one byte, most significant first, into `samples`
// (room for adpcmSamplesPerByte). A 3-bit byte holds two 3-bit codes and a
// 2-bit one that stands for a 3-bit code with its lowest bit clear.
// Returns the number of samples written.
std::size_t decodeAdpcmByte(CreativeAdpcmState& state, AdpcmWidth width, std::uint8_t byte, std::uint8_t* samples);

}  // namespace mm
