// The pure codecs behind the VOC decoder: Creative ADPCM against golden
// vectors, G.711 expansion against the standard's values.
//
// How the ADPCM vectors were made: each width's ladder of steps was worked
// by hand from the DSP's rules (move by m * step + step / 2, step down on a
// zero magnitude, step up on a large one, clamp to 0..255), then checked
// against an independent table-driven decoder and against sox's decoding
// of the same codes wrapped in a VOC file. sox agrees sample for sample
// except right after the sample hits 255: sox keeps 256 as its state and
// lands one level higher on the next code (249 where the DSP gives 248).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mm/decode/voc/companding.h"
#include "mm/decode/voc/creative_adpcm.h"

namespace mm {
namespace {

std::vector<int> decodeAll(AdpcmWidth width, std::uint8_t reference, const std::vector<std::uint8_t>& codes) {
    CreativeAdpcmState state = adpcmStateFromReference(reference);
    std::vector<int> samples;
    for (std::uint8_t byte : codes) {
        std::uint8_t out[4];
        std::size_t count = decodeAdpcmByte(state, width, byte, out);
        EXPECT_EQ(count, adpcmSamplesPerByte(width));
        samples.insert(samples.end(), out, out + count);
    }
    return samples;
}

// Single steps worked by hand: the state before, the code, the state after.
TEST(CreativeAdpcm, SingleCodesMoveAndClimbTheLadder) {
    struct Step {
        const char* what;
        AdpcmWidth width;
        CreativeAdpcmState before;
        unsigned code;
        int sample, level;
    };
    const Step steps[] = {
        {"4-bit +7 at the bottom rung climbs", AdpcmWidth::Bits4, {128, 0}, 0x7, 135, 1},
        {"4-bit +4 holds its rung", AdpcmWidth::Bits4, {128, 1}, 0x4, 137, 1},
        {"4-bit -0 adds half a step and steps down", AdpcmWidth::Bits4, {128, 2}, 0x8, 126, 1},
        {"4-bit top rung: 7 * 8 + 4", AdpcmWidth::Bits4, {100, 3}, 0x7, 160, 3},
        {"4-bit clamps at 0", AdpcmWidth::Bits4, {10, 3}, 0xF, 0, 3},
        {"4-bit clamps at 255", AdpcmWidth::Bits4, {250, 3}, 0x5, 255, 3},
        {"4-bit zero at the bottom stays", AdpcmWidth::Bits4, {128, 0}, 0x0, 128, 0},
        {"3-bit +3 climbs", AdpcmWidth::Bits3, {128, 0}, 0x3, 131, 1},
        {"3-bit top rung is 10: 3 * 10 + 5", AdpcmWidth::Bits3, {128, 4}, 0x3, 163, 4},
        {"3-bit -2 on rung 3", AdpcmWidth::Bits3, {128, 3}, 0x6, 108, 3},
        {"2-bit +1 climbs", AdpcmWidth::Bits2, {128, 0}, 0x1, 129, 1},
        {"2-bit top rung is 32: 32 + 16", AdpcmWidth::Bits2, {128, 5}, 0x1, 176, 5},
        {"2-bit -0 on rung 2 steps down", AdpcmWidth::Bits2, {128, 2}, 0x2, 126, 1},
        {"only the low bits count", AdpcmWidth::Bits2, {128, 0}, 0xFD, 129, 1},
    };
    for (const Step& step : steps) {
        CreativeAdpcmState state = step.before;
        EXPECT_EQ(decodeAdpcmCode(state, step.width, step.code), step.sample) << step.what;
        EXPECT_EQ(state.sample, step.sample) << step.what;
        EXPECT_EQ(state.level, step.level) << step.what;
    }
}

TEST(CreativeAdpcm, FourBitGoldenVector) {
    const std::vector<std::uint8_t> codes = {0x77, 0x77, 0x77, 0x70, 0x00, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F,
                                             0x08, 0x80, 0x5D, 0x3A, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x61};
    const std::vector<int> expected = {135, 150, 180, 240, 255, 255, 255, 255, 255, 255, 255, 255, 248, 233, 203, 143,
                                       83,  23,  0,   0,   0,   0,   0,   0,   4,   2,   1,   1,   6,   0,   14,  4,
                                       34,  94,  154, 214, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(decodeAll(AdpcmWidth::Bits4, 0x80, codes), expected);
}

TEST(CreativeAdpcm, ThreeBitGoldenVector) {
    const std::vector<std::uint8_t> codes = {0x6D, 0xB6, 0xDB, 0x00, 0x49, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0x92, 0x24, 0x6D, 0x6D, 0x6D, 0x6D, 0x6D, 0x6D, 0x81};
    const std::vector<int> expected = {131, 138, 148, 142, 136, 134, 129, 124, 119, 120, 120, 120, 122, 124,
                                       126, 123, 116, 106, 92,  64,  39,  4,   0,   0,   0,   0,   0,   0,
                                       0,   0,   3,   6,   7,   10,  17,  27,  41,  69,  94,  129, 164, 189,
                                       224, 255, 255, 255, 255, 255, 255, 255, 255, 250, 254, 255};
    EXPECT_EQ(decodeAll(AdpcmWidth::Bits3, 0x80, codes), expected);
}

TEST(CreativeAdpcm, TwoBitGoldenVector) {
    const std::vector<std::uint8_t> codes = {0x55, 0x55, 0x55, 0x00, 0x11, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xAA, 0x66, 0x99, 0x55, 0x55, 0x55, 0x55, 0x55};
    const std::vector<int> expected = {129, 132, 138, 150, 174, 222, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                       255, 255, 255, 255, 255, 252, 246, 234, 210, 162, 114, 66,  18,  0,   0,
                                       0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   3,
                                       1,   4,   2,   1,   2,   1,   2,   5,   11,  23,  47,  95,  143, 191, 239,
                                       255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(decodeAll(AdpcmWidth::Bits2, 0x80, codes), expected);
}

TEST(Companding, MuLawAndALawMatchTheStandardTables) {
    struct Value {
        std::uint8_t code;
        int muLaw, aLaw;
    };
    // Cross-checked for all 256 codes against sox and libsndfile.
    const Value values[] = {
        {0xFF, 0, 848},   {0x7F, 0, -848},    {0x00, -32124, -5504}, {0x80, 32124, 5504},
        {0xD5, 716, 8},   {0x55, -716, -8},   {0xAA, 5372, 32256},   {0x2A, -5372, -32256},
        {0xF0, 120, 688}, {0x70, -120, -688}, {0x8F, 16764, 6784},   {0x0F, -16764, -6784},
    };
    for (const Value& v : values) {
        EXPECT_EQ(expandMuLaw(v.code), v.muLaw) << "mu-law 0x" << std::hex << int(v.code);
        EXPECT_EQ(expandALaw(v.code), v.aLaw) << "A-law 0x" << std::hex << int(v.code);
    }
    // The sign bit mirrors every value, and growing magnitude codes grow the value.
    for (unsigned code = 0; code < 256; ++code) {
        auto byte = static_cast<std::uint8_t>(code);
        auto mirror = static_cast<std::uint8_t>(code ^ 0x80);
        EXPECT_EQ(expandMuLaw(byte), -expandMuLaw(mirror)) << code;
        EXPECT_EQ(expandALaw(byte), -expandALaw(mirror)) << code;
        if ((code & 0x7F) != 0) {
            EXPECT_LT(std::abs(expandMuLaw(byte)), std::abs(expandMuLaw(static_cast<std::uint8_t>(code - 1)))) << code;
        }
    }
}

}  // namespace
}  // namespace mm
