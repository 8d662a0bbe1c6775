// The layer's diagnostics: silent unless VELTO_TRACE asks, then each line goes
// whole to standard error, prefixed "velto: ".
//
//   VELTO_TRACE=1  our own lines (each command string, its result code, the
//                  reason of a failure) and the libraries' errors and warnings
//   VELTO_TRACE=2  also the libraries' informational and debug messages
//
// A module that wraps a library routes the library's log here, mapping the
// library's own levels onto LibraryLevel (see the MIDI decoder for
// FluidSynth and GLib, the ALSA output for ALSA's error handler). At level 1
// one source that repeats itself (one format string, or one library at one
// level) is cut after kTraceRepeatsShown lines, with one line saying so, so
// that the trace of any single file fits on a screen.
#pragma once

#include <cstdarg>

namespace mm {

enum class TraceLevel { kOff = 0, kOwn = 1, kLibraryDetail = 2 };
enum class LibraryLevel { kError, kWarning, kInfo, kDebug };

constexpr int kTraceRepeatsShown = 20;

// The level VELTO_TRACE asks for: "1" or "2"; anything else is kOff.
TraceLevel traceLevel();
// True when VELTO_TRACE asks for any trace at all.
bool traceEnabled();
// Writes one of our own lines (printf-style, no newline needed) when tracing.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes, once per process and before any other line of the layer's entry
// points, the version and the folder modules are loaded from, so that a
// trace tells which build wrote it.
void traceStart();

// True when a library message of this level would be written: lets a caller
// skip formatting, or turn the library's own logging off, for the rest.
bool traceShows(LibraryLevel level);
// Writes "LIBRARY LEVEL: MESSAGE" when the level is shown; a trailing newline
// of the message is dropped.
void traceLibrary(const char* library, LibraryLevel level, const char* message);
// The same for a library that hands over a printf format and its arguments.
void traceLibraryV(const char* library, LibraryLevel level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace mm
