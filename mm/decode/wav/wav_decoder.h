// The wave decoder: RIFF/RIFX/RF64/Wave64 files in every encoding libsndfile
// reads (PCM 8 to 32 bit, float, mu-law, A-law, IMA and MS ADPCM, GSM 6.10,
// WAVE_FORMAT_EXTENSIBLE), streamed block by block.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libsndfile refuses the file, kMciNoSound when it holds
// no frames.
std::unique_ptr<Decoder> openWavDecoder(ByteSource& source, Error& error);

}  // namespace mm
