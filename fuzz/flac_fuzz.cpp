// Feeds arbitrary bytes to the FLAC decoder through the same reader
// interface files use: our skipping of ID3v2 tags, libFLAC's reading
// through our callbacks, and our buffering of its frames, read out in
// blocks that are no frame's size, up to a cap.
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/flac/flac_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openFlacDecoder, data, size, {.blockFrames = 1000});
    return 0;
}
