// Feeds arbitrary bytes to the MPEG audio decoder through the same reader
// interface files use, and reads the sound out, up to a cap.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/mp3/mp3_decoder.h"

namespace {

// A few bytes can hold no more than a few frames, but libmpg123 may resync
// through a long input; the cap keeps each run short.
constexpr fuzzing::DecodeBudget kBudget{
    .blockFrames = 4096,
    .maxTime = std::chrono::milliseconds(250),
    .formatOk = [](const mm::StreamFormat& format) { return format.channels <= 2; },
    .sampleOk = [](float sample) { return std::isfinite(sample); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openMp3Decoder, data, size, kBudget);
    return 0;
}
