// The decoder for the kinds libsndfile plays right: wave (RIFF, RIFX, RF64,
// Wave64, in every encoding libsndfile reads), AIFF and AIFF-C, Sun AU, CAF
// (PCM and ALAC) and IFF 8SVX, streamed block by block. Where libsndfile
// gets a file wrong (bench/library_check.sh) we correct it around the
// library: ffmpeg's ALAC in CAF, ALAC's own channel order, 8SVX pad bytes.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libsndfile refuses the file, kMciUnsupportedContent
// when it reads it as a kind not listed above, kMciNoSound when it holds no
// frames.
std::unique_ptr<Decoder> openSndfileDecoder(ByteSource& source, Error& error);

}  // namespace mm
