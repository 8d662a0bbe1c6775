// Feeds arbitrary bytes to the FLAC decoder through the same reader
// interface files use: our skipping of ID3v2 tags, libFLAC's reading
// through our callbacks, and our buffering of its frames, read out in
// blocks that are no frame's size, up to a cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/stream_format.h"
#include "mm/decode/flac/flac_decoder.h"

namespace {

constexpr std::size_t kMaxFrames = std::size_t{1} << 20;
constexpr std::size_t kBlockFrames = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    mm::Error error;
    auto decoder = mm::openFlacDecoder(source, error);
    if (!decoder) {
        if (!error.failed()) std::abort();  // a refusal always says why
        return 0;
    }
    mm::StreamFormat format = decoder->format();
    if (!mm::isPlayableFormat(format)) std::abort();
    std::vector<float> block(kBlockFrames * static_cast<std::size_t>(format.channels));
    std::size_t total = 0;
    while (total < kMaxFrames) {
        std::size_t got = decoder->read(block.data(), kBlockFrames, error);
        if (got == 0) break;
        if (got > kBlockFrames) std::abort();
        total += got;
    }
    return 0;
}
