// Feeds arbitrary bytes to the table of recognisers, as the start of a file:
// every recogniser must answer, and quickly, whatever the bytes claim.
#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"
#include "mm/decode/recognition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    mm::Error error;
    const mm::DecoderRow* row = mm::recogniseFile(source, error);
    if ((row == nullptr) != error.failed() || source.tell() != 0) __builtin_trap();
    return 0;
}
