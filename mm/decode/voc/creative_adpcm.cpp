#include "mm/decode/voc/creative_adpcm.h"

#include <algorithm>

namespace mm {
namespace {

// Each width climbs a ladder of steps. A code of magnitude m moves the
// sample by m * step + step / 2; a zero magnitude steps down, a large one
// steps up. The ladders and thresholds are the DSP's own: the top rung of
// the 3-bit ladder is 10, not 16, and the 4-bit one stops at 8.
struct Ladder {
    std::uint8_t steps[6];
    std::uint8_t rungs;
    unsigned signBit;
    unsigned stepUpFrom;  // magnitudes at or above this climb one rung
};

constexpr Ladder kLadders[] = {
    {{1, 2, 4, 8}, 4, 0x8, 5},          // 4-bit
    {{1, 2, 4, 8, 10}, 5, 0x4, 3},      // 3-bit
    {{1, 2, 4, 8, 16, 32}, 6, 0x2, 1},  // 2-bit
};

const Ladder& ladderFor(AdpcmWidth width) { return kLadders[static_cast<int>(width)]; }

}  // namespace

std::uint8_t decodeAdpcmCode(CreativeAdpcmState& state, AdpcmWidth width, unsigned code) {
    const Ladder& ladder = ladderFor(width);
    unsigned level = std::min<unsigned>(state.level, ladder.rungs - 1u);
    unsigned step = ladder.steps[level];
    unsigned magnitude = code & (ladder.signBit - 1);
    int delta = static_cast<int>(magnitude * step + step / 2);
    int sample = state.sample + ((code & ladder.signBit) != 0 ? -delta : delta);
    state.sample = static_cast<std::uint8_t>(std::clamp(sample, 0, 255));
    if (magnitude == 0 && level > 0)
        --level;
    else if (magnitude >= ladder.stepUpFrom && level + 1 < ladder.rungs)
        ++level;
    state.level = static_cast<std::uint8_t>(level);
    return state.sample;
}

std::size_t decodeAdpcmByte(CreativeAdpcmState& state, AdpcmWidth width, std::uint8_t byte, std::uint8_t* samples) {
    switch (width) {
        case AdpcmWidth::Bits4:
            samples[0] = decodeAdpcmCode(state, width, byte >> 4);
            samples[1] = decodeAdpcmCode(state, width, byte & 0xF);
            return 2;
        case AdpcmWidth::Bits3:
            samples[0] = decodeAdpcmCode(state, width, (byte >> 5) & 0x7);
            samples[1] = decodeAdpcmCode(state, width, (byte >> 2) & 0x7);
            samples[2] = decodeAdpcmCode(state, width, (byte & 0x3u) << 1);
            return 3;
        case AdpcmWidth::Bits2:
            for (int i = 0; i < 4; ++i) samples[i] = decodeAdpcmCode(state, width, (byte >> (6 - 2 * i)) & 0x3);
            return 4;
    }
    return 0;
}

}  // namespace mm
