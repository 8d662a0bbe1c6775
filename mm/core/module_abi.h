// What a loadable device module exports. Engines with heavy libraries
// (libsndfile, FluidSynth, libpulse, ALSA) live in modules that the layer
// loads only when a file or an output of their kind is opened, so that a
// run that never needs them never pays for loading them.
//
// Each module exports one of these, with C linkage, under the names below.
// Objects returned are owned by the caller and destroyed through their
// virtual destructor; nothing else crosses the boundary but plain data.
#pragma once

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/core/error.h"
#include "mm/core/output.h"

// Reads the header from `source` and returns a decoder positioned at the
// first frame, or nullptr with `error` set. The decoder keeps a reference to
// `source`, which must outlive it.
using OpenDecoderFunction = mm::Decoder* (*)(mm::ByteSource& source, mm::Error& error);
#define VELTO_OPEN_DECODER_SYMBOL "veltoOpenDecoder"

// Opens a stream on the module's sound system, or returns nullptr with
// `error` set (kMciNoAudioOutput when the sound system is not there).
using OpenOutputFunction = mm::Output* (*)(const mm::OutputRequest& request, mm::Error& error);
#define VELTO_OPEN_OUTPUT_SYMBOL "veltoOpenOutput"

#define VELTO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
