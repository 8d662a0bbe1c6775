// The SID decoder: a PSID tune (sid_header.h) loaded from memory into
// libsidplayfp's C64 emulator with its ReSIDfp chips, at the clock and
// chip model the header asks for, its start song, rendered block by block
// at 48 kHz: mono for one chip, stereo for two or three.
//
// A tune states no length: each plays kSidTuneSeconds, the last
// kSidFadeSeconds fading out, as players do without a database of lengths.
// The emulator runs only as far as the frames asked for, so a tune whose
// init or play routine never returns costs what any tune costs.
//
// Debian ships no C64 ROMs, and the library's stand-in holds only the
// interrupt entry and exit: RSID tunes, which run on the real KERNAL (and
// BASIC, when flagged so), are refused, never played wrong.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// 48 kHz: the rate the sound servers run at by default, so most outputs
// take the tune without a rate conversion; ReSIDfp resamples the chip's
// clock to it itself.
constexpr int kSidSampleRate = 48000;
constexpr int kSidTuneSeconds = 180;
constexpr int kSidFadeSeconds = 3;

// Reads the whole tune from `source` and loads it into the emulator.
// Returns a decoder at the start song's first frame, or nullptr with
// `error` set: kMciUnsupportedContent when it is no tune, kMciBadFormat when
// it needs the C64's ROMs, holds Compute!'s Sidplayer data or libsidplayfp
// refuses it, kMciReadFailed when it cannot be read.
std::unique_ptr<Decoder> openSidDecoder(ByteSource& source, Error& error);

}  // namespace mm
