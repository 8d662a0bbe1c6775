// The MPEG audio decoder: MPEG-1, 2 and 2.5 Layer III and Layer II, CBR and
// VBR, by libmpg123, gapless (the encoder delay and padding a LAME/Xing tag
// records are removed), with tags never decoded as sound.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciBadFormat when libmpg123 finds no frame it decodes, kMciReadFailed
// when the file cannot be read. Later frames of another rate or channel
// count start a new segment. read() fails with kMciReadFailed, with the
// last frames before it, where the stream breaks and libmpg123 finds no
// frame to go on with.
std::unique_ptr<Decoder> openMp3Decoder(ByteSource& source, Error& error);

}  // namespace mm
