// Feeds arbitrary bytes to the Ogg Speex decoder through the same reader
// interface files use: libogg's paging, our header checks, libspeex's
// decoding and our trimming by granule positions, read out in blocks that
// are no packet's size, up to a cap.
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/decode/speex/speex_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::decodeWithinBudget(mm::openSpeexDecoder, data, size, {.blockFrames = 1000});
    return 0;
}
