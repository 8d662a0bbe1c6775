// Feeds arbitrary bytes to the AdLib recognisers and menders, and checks
// that what would go to libadplug holds together: its length fields match
// the bytes, and mending it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/decode/adlib/adlib_kinds.h"
#include "mm/decode/adlib/adlib_mend.h"

namespace {

// The header's length field agrees with the data that follows it.
bool lengthsHold(mm::adlib::Kind kind, const std::vector<unsigned char>& file) {
    using namespace mm::adlib;
    switch (kind) {
        case Kind::kDro1: {
            std::size_t start = file[21] != 0 && file[22] != 0 && file[23] != 0 ? 21 : 24;
            return readLe32(file.data() + kDro1LengthBytes) == file.size() - start;
        }
        case Kind::kDro2:
            return kDro2HeaderBytes + file[kDro2MapLength] + 2 * readLe32(file.data() + kDro2LengthPairs) ==
                   file.size();
        case Kind::kRaw:
            return (file.size() - 10) % 2 == 0 && file[file.size() - 1] == 0xFF && file[file.size() - 2] == 0xFF;
        default:
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mm::adlib;
    Kind kind = identify(data, size, static_cast<std::int64_t>(size));
    if (kind == Kind::kNone) return 0;
    std::vector<unsigned char> file(data, data + size);
    MendResult result;
    mm::Error error;
    if (!mend(kind, file, result, error)) {
        if (error.code != kMciBadFormat && error.code != kMciNoSound) __builtin_trap();
        return 0;
    }
    if (identify(file.data(), file.size(), static_cast<std::int64_t>(file.size())) != kind) __builtin_trap();
    if (!lengthsHold(kind, file)) __builtin_trap();
    std::vector<unsigned char> again = file;
    MendResult second;
    if (!mend(kind, again, second, error) || second.cut || again != file) __builtin_trap();
    if (second.leadingTicks != result.leadingTicks) __builtin_trap();
    return 0;
}
