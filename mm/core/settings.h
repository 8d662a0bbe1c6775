// The layer's three settings, read from the environment in one place, once,
// where the layer starts (its first call), and passed down from there: to
// the output selection, to the decoders that need them, and to every module
// as it is loaded. Tests hand the parts their own values instead.
//
//   VELTO_OUTPUT     the sound system to play on (mm/output/select.h)
//   VELTO_SOUNDFONT  the General MIDI soundfont (mm/decode/midi)
//   VELTO_TRACE      the trace's level (mm/core/trace.h)
#pragma once

#include <string>

#include "mm/core/trace.h"

namespace mm {

struct Settings {
    std::string output;
    std::string soundFont;
    TraceLevel trace = TraceLevel::kOff;
};

// Parses VELTO_TRACE's value: "1" or "2"; anything else, or none, is kOff.
TraceLevel parseTraceLevel(const char* value);

// The settings the process was started with, read on the first call and
// kept; the first call also sets this image's trace level from them.
const Settings& layerSettings();

// What a decoder module is told when it opens a file: plain data only, as
// everything that crosses a module's boundary.
struct DecoderSettings {
    const char* soundFont = "";  // empty: the decoder's own choice
};

}  // namespace mm
