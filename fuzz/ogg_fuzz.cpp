// Feeds arbitrary bytes to the layer's recognisers (whose Ogg rows read the
// first page's lacing) and to both Ogg decoders, whatever the recognisers
// say, through the same reader interface files use, and reads the sound
// out, up to a cap. The decoders' libraries parse the pages; what is ours is
// the first-page check, the reading callbacks and the read loop over links.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "fuzz/decode_budget.h"
#include "mm/core/byte_source.h"
#include "mm/decode/opus/opus_decoder.h"
#include "mm/decode/recognition.h"
#include "mm/decode/vorbis/vorbis_decoder.h"

namespace {

constexpr fuzzing::DecodeBudget kBudget{.blockFrames = 4096, .maxTime = std::chrono::milliseconds(250)};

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
    fuzzing::decodeWithinBudget(mm::openVorbisDecoder, data, size, kBudget);
    fuzzing::decodeWithinBudget(mm::openOpusDecoder, data, size, kBudget);
    return 0;
}
