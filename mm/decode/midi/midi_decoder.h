// The MIDI decoder: a Standard MIDI File or RMID file, mended in memory by
// midi_file.h, played by FluidSynth's MIDI player into FluidSynth's
// synthesiser, which our read() renders block by block. FluidSynth runs no
// audio driver and no thread of its own; its log goes to the trace only.
#pragma once

#include <memory>
#include <string>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/core/settings.h"

namespace mm {

// The rate the synthesiser renders at, and its two channels.
constexpr int kMidiSampleRate = 44100;
constexpr int kMidiChannels = 2;

// After the song's last event, sound is rendered until no voice sounds, or
// until it has stayed below kMidiSilence for kMidiQuietMilliseconds, but
// never longer than kMidiTailLimitMilliseconds (ending in a short fade).
constexpr float kMidiSilence = 3.1623e-5f;  // -90 dBFS
constexpr int kMidiQuietMilliseconds = 100;
constexpr int kMidiTailLimitMilliseconds = 3000;

// Chooses the soundfont: `override` when it is not null or empty (the
// VELTO_SOUNDFONT setting), else FluidSynth's synth.default-soundfont when
// that file exists, else the first well-known General MIDI soundfont found.
// Returns its path, or an empty string with `error` set to kMciNoSoundFont.
std::string findSoundFont(const char* override, Error& error);

// Reads the whole file from `source`, mends it and prepares the synthesiser
// with the soundfont findSoundFont picks, given `settings.soundFont` (the
// VELTO_SOUNDFONT setting) as its override. Returns a
// decoder at the song's start, or nullptr with `error` set: kMciBadFormat or
// kMciNoSound for the file (see mendMidiFile), kMciReadFailed when it cannot
// be read, kMciNoSoundFont when no soundfont is found or none loads.
std::unique_ptr<Decoder> openMidiDecoder(ByteSource& source, const DecoderSettings& settings, Error& error);

}  // namespace mm
