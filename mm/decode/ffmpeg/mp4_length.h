// The length an MP4/QuickTime file's audio track means to play, read from
// its boxes by our own walker, because libavformat honours where an edit
// list starts but not where it ends: it plays the encoder's padding after
// the last real frame (AAC's 117 to 1000-odd frames).
#pragma once

#include <cstdint>

#include "mm/core/byte_source.h"

namespace mm {

// How long the track is meant to last.
struct Mp4Length {
    enum class From { kNothing, kEditList, kITunSmpb } from = From::kNothing;
    // kEditList: the sum of the non-empty edits, in the movie's time scale;
    // where the first starts in the media, the media's length and time
    // scale (its mdhd).
    std::uint64_t editDuration = 0;
    std::uint32_t movieTimescale = 0;
    std::uint64_t mediaStart = 0;
    std::uint64_t mediaDuration = 0;
    std::uint32_t mediaTimescale = 0;
    // kITunSmpb: the encoder's input length in frames (iTunes' gapless tag,
    // written by some encoders in place of an edit list).
    std::uint64_t frames = 0;

    // The length in frames at `rate`, rounded to the nearest frame; -1 when
    // the file says nothing.
    std::int64_t framesAt(int rate) const;
};

// Walks the moov box of the file in `source` for the track `trackId` (its
// tkhd's track ID, which libavformat gives as the stream's id). Reads at
// most a bounded number of boxes; what does not parse is "nothing". Leaves
// the source anywhere.
Mp4Length readMp4Length(ByteSource& source, std::uint32_t trackId);

}  // namespace mm
