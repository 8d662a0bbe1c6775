// Feeds arbitrary bytes to the VOC decoder through the same reader
// interface files use, and reads the sound out, up to a cap.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/stream_format.h"
#include "mm/decode/voc/voc_decoder.h"

namespace {

// Reading stops after this many frames or this much time, whichever comes
// first. A valid file of a few bytes may repeat a short body 65535 times
// with a rate change in every pass, and every change designs a new
// converter filter: such a file plays for a minute and takes many seconds
// to decode under the sanitizers. Its walk repeats itself after the first
// passes, so the fuzzer learns nothing more from the rest. (That repeats
// end at all is checked by the decoder's own tests.)
constexpr std::size_t kMaxFrames = std::size_t{1} << 20;
constexpr auto kMaxDecodingTime = std::chrono::milliseconds(250);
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
    const auto deadline = std::chrono::steady_clock::now() + kMaxDecodingTime;
    while (std::size_t frames = decoder->read(block.data(), kBlockFrames, error)) {
        if (frames > kBlockFrames) std::abort();
        for (std::size_t i = 0; i < frames * static_cast<std::size_t>(format.channels); ++i)
            if (!std::isfinite(block[i]) || std::fabs(block[i]) > 4.0f) std::abort();
        total += frames;
        if (total > kMaxFrames || std::chrono::steady_clock::now() > deadline) break;
    }
    return 0;
}
