// Feeds arbitrary bytes to the VOC decoder through the same reader
// interface files use, and reads the sound out, up to a cap.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/voc/voc_decoder.h"

namespace {

// Reading stops after the budget's frames or this much time, whichever comes
// first. A valid file of a few bytes may repeat a body of one-sample blocks
// at alternating rates 65535 times: every block is a segment of its own,
// and so a read of its own, which under the sanitizers adds up to seconds.
// Its walk repeats itself after the first passes, so the fuzzer learns
// nothing more from the rest. (That repeats end at all is checked by the
// decoder's own tests.)
constexpr fuzzing::DecodeBudget kBudget{
    .blockFrames = 4096,
    .maxTime = std::chrono::milliseconds(250),
    .sampleOk = [](float sample) { return std::isfinite(sample) && std::fabs(sample) <= 4.0f; },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openVocDecoder, data, size, kBudget);
    return 0;
}
