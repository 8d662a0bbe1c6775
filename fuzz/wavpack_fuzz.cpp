// Feeds arbitrary bytes to the WavPack decoder through the same reader
// interface files use: libwavpack reading through our callbacks, with a
// correction file beside it when the input asks for one. An input opening
// with "WVC+" and a 32-bit little-endian length holds the file of that
// length, then its correction file; any other input is the file alone.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/decode_budget.h"
#include "mm/decode/common/byte_order.h"
#include "mm/decode/wavpack/wavpack_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kPrefix = 8;
    const fuzzing::DecodeBudget budget{.blockFrames = 1000};
    if (size < kPrefix || std::memcmp(data, "WVC+", 4) != 0) {
        fuzzing::decodeWithinBudget(mm::openWavpackDecoder, data, size, budget);
        return 0;
    }
    std::size_t mainSize = std::min<std::size_t>(mm::readLe32(data + 4), size - kPrefix);
    mm::MemorySource source(data + kPrefix, mainSize);
    source.addCompanion(".wvc", data + kPrefix + mainSize, size - kPrefix - mainSize);
    fuzzing::decodeWithinBudget(mm::openWavpackDecoder, source, budget);
    return 0;
}
