// The kinds libsndfile plays for us, each by its own signature:
//   wave     RIFF, RIFX, RF64 or BW64 with the form "WAVE", or Wave64
//   AIFF     "FORM" with the form "AIFF" or "AIFC"
//   Sun AU   ".snd" (big-endian) or "dns." (little-endian), a data offset
//            past the 24-byte header, an encoding number that exists
//   CAF      "caff", version 1, first chunk "desc"
//   8SVX     "FORM" with the form "8SVX" or "16SV", first chunk "VHDR"
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/common/byte_order.h"

namespace mm {
namespace {

// Wave64 opens with the GUID of its "riff" chunk, then a size, then the
// GUID of "wave".
constexpr unsigned char kWave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kWave64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                           0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// The header: magic, data offset, data size, encoding, rate, channels.
constexpr std::size_t kAuHeaderBytes = 24;
// Encodings run from 1 (mu-law) to 27 (A-law); anything else is no AU file.
constexpr std::uint32_t kAuLastEncoding = 27;

bool isWave(const ProbeInput& input) {
    bool riffLike =
        input.has(0, "RIFF", 4) || input.has(0, "RIFX", 4) || input.has(0, "RF64", 4) || input.has(0, "BW64", 4);
    if (riffLike && input.has(8, "WAVE", 4)) return true;
    return input.has(0, kWave64Riff, 16) && input.has(24, kWave64Wave, 16);
}

bool isAiff(const ProbeInput& input) {
    return input.has(0, "FORM", 4) && (input.has(8, "AIFF", 4) || input.has(8, "AIFC", 4));
}

bool isSunAu(const ProbeInput& input) {
    bool bigEndian = input.has(0, ".snd", 4);
    if (!bigEndian && !input.has(0, "dns.", 4)) return false;
    if (input.headSize < kAuHeaderBytes) return false;
    auto field = [&](std::size_t offset) {
        return bigEndian ? readBe32(input.head + offset) : readLe32(input.head + offset);
    };
    std::uint32_t encoding = field(12);
    return field(4) >= kAuHeaderBytes && encoding >= 1 && encoding <= kAuLastEncoding;
}

bool isCaf(const ProbeInput& input) {
    static const unsigned char kVersionOne[4] = {0, 1, 0, 0};
    return input.has(0, "caff", 4) && input.has(4, kVersionOne, 4) && input.has(8, "desc", 4);
}

bool isSvx(const ProbeInput& input) {
    return input.has(0, "FORM", 4) && (input.has(8, "8SVX", 4) || input.has(8, "16SV", 4)) && input.has(12, "VHDR", 4);
}

// All five at byte 0 with their structure checked.
template <bool (*Is)(const ProbeInput&)>
int signature(const ProbeInput& input) {
    return scoreIf(Is(input), kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> sndfileRows() {
    static constexpr DecoderRow kRows[] = {
        {"wave audio", "velto-sndfile", signature<isWave>}, {"AIFF", "velto-sndfile", signature<isAiff>},
        {"Sun AU", "velto-sndfile", signature<isSunAu>},    {"CAF", "velto-sndfile", signature<isCaf>},
        {"8SVX", "velto-sndfile", signature<isSvx>},
    };
    return kRows;
}

}  // namespace mm
