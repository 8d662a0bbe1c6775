// The kinds FFmpeg's libraries play for us, each with the one demuxer of
// libavformat that reads it. The table of recognisers scores them
// (recognise.cpp); the decoder asks the same table which demuxer to open a
// file with, so that libavformat never guesses among all it knows.
#pragma once

#include <cstdint>

#include "mm/core/byte_source.h"
#include "mm/core/recognise.h"

namespace mm {

// The name of the libavformat demuxer for the file in `source` by our own
// recognisers ("mov", "matroska", "asf", "aac", "ac3", "eac3", "dts",
// "tta", "gsm"), or nullptr when none of them takes it. Leaves the source
// anywhere.
const char* ffmpegDemuxerFor(ByteSource& source);

// The size in bytes of the AC-3 or E-AC-3 frame whose header is at `p`
// (8 bytes), or 0 when it is not one; `enhanced` says which it is.
std::size_t dolbyFrameSize(const unsigned char* p, bool& enhanced);

}  // namespace mm
