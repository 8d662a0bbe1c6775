// Wave files: RIFF, RIFX, RF64 or BW64 with the form "WAVE", or Wave64.
#include "mm/core/recognise.h"

namespace mm {
namespace {

// Wave64 opens with the GUID of its "riff" chunk, then a size, then the
// GUID of "wave".
constexpr unsigned char kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kWave64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                           0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

}  // namespace

bool recogniseWave(const ProbeInput& input) {
    bool riffLike =
        input.has(0, "RIFF", 4) || input.has(0, "RIFX", 4) || input.has(0, "RF64", 4) || input.has(0, "BW64", 4);
    if (riffLike && input.has(8, "WAVE", 4)) return true;
    return input.has(0, kWave64Riff, 16) && input.has(24, kWave64Wave, 16);
}

}  // namespace mm
