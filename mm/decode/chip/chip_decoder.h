// The chip music decoder: every kind in chip_kinds.h, read whole into memory
// (a VGZ inflated by us first), handed to libgme as bytes, never by name,
// and rendered in stereo at the kind's own rate. The file's first (or
// default) track plays once through: as long as the file says (a VGM's
// commands, the length in an NSFE or SPC tag or a GYM header), its loop never
// repeated; a tune that states no length plays kChipDefaultSeconds, the last
// kChipFadeSeconds fading out, and ends early when it has fallen silent.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

constexpr int kChipChannels = 2;
// For a tune that states no length: what chip players give such tunes.
constexpr int kChipDefaultSeconds = 150;
constexpr int kChipFadeSeconds = 5;

// Reads the file from `source` and starts its track. Returns a decoder at
// the track's start, or nullptr with `error` set: kMciUnsupportedContent when
// the file is no kind we play (a gzip file that is not a VGM) or uses no chip
// libgme emulates, kMciBadFormat when it is too large, broken, or libgme
// refuses it, kMciNoSound when it holds no sound, kMciReadFailed when it
// cannot be read.
std::unique_ptr<Decoder> openChipDecoder(ByteSource& source, Error& error);

}  // namespace mm
