// Feeds arbitrary bytes to the libsndfile decoder through the same reader
// interface files use: our own walk of CAF and 8SVX chunks runs first
// (container_fixes.cpp), then libsndfile reads through the mended view,
// and the sound is read out, reordered, up to a cap.
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/sndfile/sndfile_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openSndfileDecoder, data, size, {.blockFrames = 4096});
    return 0;
}
