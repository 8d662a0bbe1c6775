// What a loadable device module exports. Engines with heavy libraries
// (libsndfile, FluidSynth, libpulse, ALSA, ...) live in modules that the
// layer loads only when a file or an output of their kind is opened, so that
// a run that never needs them never pays for loading them.
//
// Each module exports its functions with C linkage under the names below,
// through the VELTO_*_MODULE macros, which also keep exceptions inside the
// module: the program and every module carry their own C++ runtime, so an
// exception cannot unwind from one into the other. Objects returned are
// owned by the caller and destroyed through their virtual destructor;
// nothing else crosses the boundary but plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/core/error.h"
#include "mm/core/module_guard.h"
#include "mm/core/output.h"
#include "mm/core/resampler.h"

// Reads the header from `source` and returns a decoder positioned at the
// first frame, or nullptr with `error` set. The decoder keeps a reference to
// `source`, which must outlive it.
using OpenDecoderFunction = mm::Decoder* (*)(mm::ByteSource& source, mm::Error& error);
#define VELTO_OPEN_DECODER_SYMBOL "veltoOpenDecoder"

// Opens a stream on the module's sound system, or returns nullptr with
// `error` set (kMciNoAudioOutput when the sound system is not there).
using OpenOutputFunction = mm::Output* (*)(const mm::OutputRequest& request, mm::Error& error);
#define VELTO_OPEN_OUTPUT_SYMBOL "veltoOpenOutput"

// Makes a converter of interleaved frames of `channels` floats from
// `inRate` to `outRate` (see resampler.h), or returns nullptr with `error`
// set (kMciOutOfMemory when too little memory is left to build one safely).
using OpenResamplerFunction = mm::Resampler* (*)(int inRate, int outRate, int channels, mm::Error& error);
#define VELTO_OPEN_RESAMPLER_SYMBOL "veltoOpenResampler"

// Optional in an output module: starts connecting to its sound system before
// the stream's format is known, so that the connection overlaps the opening
// of the decoder. The module keeps what came of it (a connection, or the
// failure) for its next open. With nullptr, drops what no open took.
using PrepareOutputFunction = void (*)(const mm::OutputRequest* request);
#define VELTO_PREPARE_OUTPUT_SYMBOL "veltoPrepareOutput"

// True when the module's library takes the file for one of its kinds, from
// its first `size` bytes (at most kProbeHeadBytes) and its whole size. Only
// for the weakest rows of the table of recognisers (mm/core/recognise.h).
using ProbeFunction = bool (*)(const unsigned char* head, std::size_t size, std::int64_t fileSize);
#define VELTO_PROBE_SYMBOL "veltoProbe"

#define VELTO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Exports OPEN, a function std::unique_ptr<mm::Decoder>(ByteSource&, Error&),
// as the module's decoder factory.
#define VELTO_DECODER_MODULE(OPEN)                                                                           \
    VELTO_MODULE_EXPORT mm::Decoder* veltoOpenDecoder(mm::ByteSource& source, mm::Error& error) {            \
        return mm::guardedOpen<mm::Decoder, mm::GuardedDecoder>(error, [&] { return OPEN(source, error); }); \
    }

// Exports OPEN, a function std::unique_ptr<mm::Output>(const OutputRequest&,
// Error&), as the module's output factory.
#define VELTO_OUTPUT_MODULE(OPEN)                                                                           \
    VELTO_MODULE_EXPORT mm::Output* veltoOpenOutput(const mm::OutputRequest& request, mm::Error& error) {   \
        return mm::guardedOpen<mm::Output, mm::GuardedOutput>(error, [&] { return OPEN(request, error); }); \
    }

// Exports OPEN, a function std::unique_ptr<mm::Resampler>(int, int, int,
// Error&), as the module's converter factory.
#define VELTO_RESAMPLER_MODULE(OPEN)                                                                                 \
    VELTO_MODULE_EXPORT mm::Resampler* veltoOpenResampler(int inRate, int outRate, int channels, mm::Error& error) { \
        return mm::guardedOpen<mm::Resampler, mm::GuardedResampler>(                                                 \
            error, [&] { return OPEN(inRate, outRate, channels, error); });                                          \
    }

// Exports PREPARE, a PrepareOutputFunction that may throw, as the module's
// early start.
#define VELTO_PREPARE_OUTPUT_MODULE(PREPARE)                                        \
    VELTO_MODULE_EXPORT void veltoPrepareOutput(const mm::OutputRequest* request) { \
        mm::Error ignored;                                                          \
        mm::guarded(ignored, false, [&] {                                           \
            PREPARE(request);                                                       \
            return true;                                                            \
        });                                                                         \
    }

// Exports PROBE, a ProbeFunction that may throw, as the module's probe.
#define VELTO_PROBE_MODULE(PROBE)                                                                             \
    VELTO_MODULE_EXPORT bool veltoProbe(const unsigned char* head, std::size_t size, std::int64_t fileSize) { \
        mm::Error ignored;                                                                                    \
        return mm::guarded(ignored, false, [&] { return PROBE(head, size, fileSize); });                      \
    }
