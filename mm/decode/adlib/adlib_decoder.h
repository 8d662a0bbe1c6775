// The AdLib decoder: a song of one of the kinds in adlib_kinds.h, mended in
// memory (adlib_mend.h), played by the libadplug player for its kind into
// the library's Nuked OPL3 emulator, which read() renders block by block at
// 48 kHz in stereo. The song ends where the player reports its end, or where
// it would start again.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

constexpr int kAdlibSampleRate = 48000;
constexpr int kAdlibChannels = 2;

// Reads the whole file from `source`, mends it and loads it into the player
// for its kind. Returns a decoder at the song's start, or nullptr with
// `error` set: kMciUnsupportedContent when the file is no kind we play,
// kMciBadFormat when it is too large or the player refuses it, kMciNoSound
// when it holds no music, kMciReadFailed when it cannot be read.
std::unique_ptr<Decoder> openAdlibDecoder(ByteSource& source, Error& error);

}  // namespace mm
