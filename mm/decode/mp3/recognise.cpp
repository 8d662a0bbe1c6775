// MPEG audio (MP3, MP2): no magic number, only frame syncs, so this row
// scores below every kind with a signature. To keep random bytes and text
// from being played as noise, several frame headers must chain, each where
// the previous frame's length says (see mpeg_frames.h).
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/mp3/mpeg_frames.h"

namespace mm {

int recogniseMpegAudio(const ProbeInput& input) {
    return scoreIf(findMpegAudio(input.source, input.tagsEnd) >= 0, kScoreFrameSync);
}

std::span<const DecoderRow> mp3Rows() {
    static constexpr DecoderRow kRows[] = {{"MPEG audio", "velto-mp3", recogniseMpegAudio}};
    return kRows;
}

}  // namespace mm
