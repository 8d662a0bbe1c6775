// The DOS games' MIDI kinds (MUS, XMI, HMP, HMI): converted in memory to a
// Standard MIDI File (convert.h) and played by the MIDI decoder, so the same
// soundfont, the same exact ending and the same limits apply.
#pragma once

#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/core/settings.h"

namespace mm {

// Reads the whole file from `source`, converts it and opens the MIDI decoder
// on the result. Returns the decoder, or nullptr with `error` set: what
// convertGameMidi or openMidiDecoder says, or kMciReadFailed when the file
// cannot be read.
std::unique_ptr<Decoder> openGameMidiDecoder(ByteSource& source, const DecoderSettings& settings, Error& error);

}  // namespace mm
