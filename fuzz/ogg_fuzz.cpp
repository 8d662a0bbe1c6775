// Feeds arbitrary bytes to the layer's recognisers (whose Ogg rows read the
// first page's lacing) and to both Ogg decoders, whatever the recognisers
// say, through the same reader interface files use, and reads the sound
// out, up to a cap. The decoders' libraries parse the pages; what is ours is
// the first-page check, the reading callbacks and the joining of links.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/recognise.h"
#include "mm/core/stream_format.h"
#include "mm/decode/opus/opus_decoder.h"
#include "mm/decode/vorbis/vorbis_decoder.h"

namespace {

constexpr std::size_t kMaxFrames = std::size_t{1} << 20;
constexpr auto kMaxDecodingTime = std::chrono::milliseconds(250);
constexpr std::size_t kBlockFrames = 4096;

using OpenFunction = std::unique_ptr<mm::Decoder> (*)(mm::ByteSource&, mm::Error&);

void decode(OpenFunction open, const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    mm::Error error;
    auto decoder = open(source, error);
    if (!decoder) {
        if (!error.failed()) std::abort();  // a refusal always says why
        return;
    }
    mm::StreamFormat format = decoder->format();
    if (!mm::isPlayableFormat(format)) std::abort();
    std::vector<float> block(kBlockFrames * static_cast<std::size_t>(format.channels));
    std::size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + kMaxDecodingTime;
    while (std::size_t frames = decoder->read(block.data(), kBlockFrames, error)) {
        if (frames > kBlockFrames) std::abort();
        total += frames;
        if (total > kMaxFrames || std::chrono::steady_clock::now() > deadline) break;
    }
}

}  // namespace

// Faults of the libraries when they refuse a file part-way through opening,
// which nothing of ours can free: libvorbisfile 1.3.7's ov_open_callbacks
// keeps the list of serial numbers it began when a later header is refused,
// and the headers of the links it had read when a later link is refused;
// libopusfile 0.12's op_open_callbacks keeps the parsed comment header when
// it then refuses the timestamps. The leak checker passes over leaks from
// inside those two calls. Neither library keeps frame pointers, so a leak's
// stack is walked the slow way, or it would end inside the library, short
// of the call that names it. Leaks from decoding are still caught.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:ov_open_callbacks\nleak:op_open_callbacks\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    mm::Error error;
    mm::recogniseFile(source, error);
    decode(mm::openVorbisDecoder, data, size);
    decode(mm::openOpusDecoder, data, size);
    return 0;
}
