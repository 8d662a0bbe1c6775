// Feeds arbitrary bytes to our MP4 box walker, which reads a track's edit
// list, media header and iTunSMPB tag ahead of libavformat: it must answer
// quickly, within its bounds, whatever the boxes claim.
#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"
#include "mm/decode/ffmpeg/mp4_length.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::MemorySource source(data, size);
    for (std::uint32_t track : {1u, 2u}) {
        mm::Mp4Length length = mm::readMp4Length(source, track);
        if (length.framesAt(48000) < -1) __builtin_trap();
    }
    return 0;
}
