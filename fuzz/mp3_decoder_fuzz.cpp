// Feeds arbitrary bytes to the MPEG audio decoder through the same reader
// interface files use, and reads the sound out, up to a cap.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/stream_format.h"
#include "mm/decode/mp3/mp3_decoder.h"

namespace {

// A few bytes can hold no more than a few frames, but libmpg123 may resync
// through a long input; the cap keeps each run short.
constexpr std::size_t kMaxFrames = std::size_t{1} << 20;
constexpr auto kMaxDecodingTime = std::chrono::milliseconds(250);
constexpr std::size_t kBlockFrames = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    mm::Error error;
    auto decoder = mm::openMp3Decoder(source, error);
    if (!decoder) {
        if (!error.failed()) std::abort();  // a refusal always says why
        return 0;
    }
    mm::StreamFormat format = decoder->format();
    if (!mm::isPlayableFormat(format) || format.channels > 2) std::abort();
    std::vector<float> block(kBlockFrames * static_cast<std::size_t>(format.channels));
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + kMaxDecodingTime;
    while (std::size_t frames = decoder->read(block.data(), kBlockFrames, error)) {
        if (frames > kBlockFrames) std::abort();
        for (std::size_t i = 0; i < frames * static_cast<std::size_t>(format.channels); ++i)
            if (!std::isfinite(block[i])) std::abort();
        total += frames;
        if (total > kMaxFrames || std::chrono::steady_clock::now() > deadline) break;
    }
    return 0;
}
