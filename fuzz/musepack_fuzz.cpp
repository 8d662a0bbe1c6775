// Feeds arbitrary bytes to the Musepack decoder through the same reader
// interface files use: libmpcdec's demuxer and decoder reading through our
// callbacks, and our buffering of its frames, read out in blocks that are
// no frame's size, up to a cap.
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/musepack/musepack_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openMusepackDecoder, data, size, {.blockFrames = 1000});
    return 0;
}
