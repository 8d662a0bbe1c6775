// Feeds arbitrary bytes to the MPEG audio recogniser (tags skipped, frame
// headers parsed and chained) and to the frame-header parser at every
// offset, checking what a parsed header may claim.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mm/core/byte_source.h"
#include "mm/core/recognise.h"
#include "mm/decode/common/id3v2.h"
#include "mm/decode/mp3/mpeg_frames.h"

namespace mm {
int recogniseMpegAudio(const ProbeInput& input);
}  // namespace mm

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t offset = 0; offset + mm::kMpegHeaderBytes <= size; ++offset) {
        mm::MpegFrameHeader header;
        if (!mm::parseMpegFrameHeader(data + offset, header)) continue;
        bool sane = header.frameBytes >= 24 && header.frameBytes <= mm::kMaxMpegFrameBytes &&
                    header.sampleRate >= 8000 && header.sampleRate <= 48000 &&
                    (header.channels == 1 || header.channels == 2) &&
                    (header.samplesPerFrame == 384 || header.samplesPerFrame == 576 || header.samplesPerFrame == 1152);
        if (!sane) std::abort();
    }
    mm::MemorySource source(data, size);
    std::size_t headSize = size < mm::kProbeHeadBytes ? size : mm::kProbeHeadBytes;
    std::int64_t tagsEnd = mm::skipId3v2Tags(source, 0);
    mm::ProbeInput input{data, headSize, source, tagsEnd};
    bool taken = mm::recogniseMpegAudio(input) > mm::kScoreNone;
    mm::MpegFrameHeader first;
    std::int64_t start = mm::findMpegAudio(source, tagsEnd, &first);
    if (taken != (start >= 0)) std::abort();
    // A free-format first frame has no length of its own (0).
    if (taken &&
        (first.layer < 1 || first.frameBytes < 0 || start + first.frameBytes > static_cast<std::int64_t>(size)))
        std::abort();
    std::int64_t end = mm::mpegAudioEnd(source);
    if (end < 0 || end > static_cast<std::int64_t>(size)) std::abort();
    return 0;
}
