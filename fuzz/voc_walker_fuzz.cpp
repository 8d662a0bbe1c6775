// Feeds arbitrary bytes to the VOC decoder through the same reader
// interface files use, and reads the sound out to the end. The frames read
// per input are capped: a decoder that never ends fails here instead of
// hanging the fuzzer.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/stream_format.h"
#include "mm/decode/voc/voc_decoder.h"

namespace {

// About ten seconds of decoding. A decoder that goes on past it has almost
// surely lost its way in a loop; failing at once shows where.
constexpr std::size_t kMaxFrames = std::size_t{1} << 28;
constexpr std::size_t kBlockFrames = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    mm::Error error;
    auto decoder = mm::openVocDecoder(source, error);
    if (!decoder) {
        if (!error.failed()) std::abort();  // a refusal always says why
        return 0;
    }
    mm::StreamFormat format = decoder->format();
    if (!mm::isPlayableFormat(format)) std::abort();
    std::vector<float> block(kBlockFrames * static_cast<std::size_t>(format.channels));
    std::size_t total = 0;
    while (std::size_t frames = decoder->read(block.data(), kBlockFrames, error)) {
        if (frames > kBlockFrames) std::abort();
        for (std::size_t i = 0; i < frames * static_cast<std::size_t>(format.channels); ++i)
            if (!std::isfinite(block[i]) || std::fabs(block[i]) > 4.0f) std::abort();
        total += frames;
        if (total > kMaxFrames) std::abort();
    }
    return 0;
}
