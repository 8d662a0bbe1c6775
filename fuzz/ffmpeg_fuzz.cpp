// Feeds arbitrary bytes to the FFmpeg decoder through the same reader
// interface files use (libavformat's I/O callbacks over a ByteSource), our
// recognisers choosing the demuxer, and reads the sound out up to a cap.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/ffmpeg/ffmpeg_decoder.h"

namespace {

constexpr fuzzing::DecodeBudget kBudget{
    .blockFrames = 4096,
    .maxTime = std::chrono::milliseconds(250),
    .sampleOk = [](float sample) { return std::isfinite(sample); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openFfmpegDecoder, data, size, kBudget);
    return 0;
}
