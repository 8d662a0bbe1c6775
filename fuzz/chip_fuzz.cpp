// Feeds arbitrary bytes to the chip music recognisers, the head inflater
// and the VGM command walk, and checks what would go to libgme holds
// together: a VGM plan's copy is itself a VGM whose commands start at 0x40,
// end with the end command and take exactly the plan's length plus the
// second of silence after it; planning the copy again changes nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/decode/chip/chip_kinds.h"
#include "mm/decode/chip/inflate_head.h"
#include "mm/decode/chip/vgm_plan.h"
#include "mm/decode/chip/vgz.h"
#include "mm/decode/common/byte_order.h"

namespace {

void checkPlan(const std::vector<unsigned char>& file) {
    using namespace mm::chip;
    VgmPlan plan;
    mm::Error error;
    if (!planVgm(file, plan, error)) {
        if (!error.failed()) __builtin_trap();
        return;
    }
    const std::vector<unsigned char>& copy = plan.bytes;
    if (vgmDataStart(copy.data()) != kVgmClassicHeaderBytes || copy.back() != 0x66) __builtin_trap();
    if (mm::readLe32(copy.data() + kVgmEofOffset) + kVgmEofOffset != copy.size()) __builtin_trap();
    if (mm::readLe32(copy.data() + kVgmLoopOffset) != 0) __builtin_trap();
    VgmPlan again;
    if (!planVgm(copy, again, error) || again.cut || again.samples != plan.samples + kVgmRate) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mm::chip;
    Kind kind = identify(data, size, static_cast<std::int64_t>(size));
    unsigned char out[256];
    long got = inflateHead(data, size, out, sizeof out);
    if (got > static_cast<long>(sizeof out)) __builtin_trap();
    std::vector<unsigned char> file(data, data + size);
    if (kind == Kind::kVgz) {
        mm::Error error;
        if (!inflateVgz(file, error)) return 0;
        if (!isVgmHeader(file.data(), file.size(), -1)) __builtin_trap();
        kind = Kind::kVgm;
    }
    if (kind == Kind::kVgm) checkPlan(file);
    return 0;
}
