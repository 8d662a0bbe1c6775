// The DOS games' MIDI kinds turned into a Standard MIDI File in memory, for
// the MIDI decoder to play with its soundfont, its exact ending and its
// limits. Our own converters, not libwildmidi's: its converter counts MUS at
// 142.4 Hz rather than the 140 Hz the format runs at, and every kind here is
// short and documented, so each converter is a table of what every event
// does.
//
//   MUS  140 ticks a second. Events: release, play (with a volume or the
//        channel's last), pitch wheel (0 to 255, 128 centred), system
//        (all sounds off, all notes off, mono, poly, reset controllers),
//        controller (0 a program change; 1 to 9 bank, modulation, volume,
//        pan, expression, reverb, chorus, sustain, soft pedal), end of
//        measure, end of score. Channel 15 is percussion (MIDI channel 10),
//        channels 9 to 14 move up one to make room; each channel starts at
//        full volume, as the games' sound library starts it.
//   XMI  the first sequence of the file, 120 ticks a second whatever its
//        tempo events say (the Miles driver runs at that fixed rate). A
//        note-on carries its duration: its note-off is made at the note's
//        end, before anything else at that tick. The driver's own
//        controllers (110 to 120: channel locks, loops, callbacks, branches)
//        are left out; a loop plays once.
//   HMP  the tracks of the file, merged, at the tick rate of its header (120
//        a second unless it gives one from 1 to 1000); delta times are HMI
//        numbers (least significant seven bits first, the top bit set on
//        the last byte); events as in a MIDI file, running status included.
//   HMI  the tracks of the file, merged, at the tick rate of its header (as
//        HMP); events as in a MIDI file, but a note-on carries its duration
//        (as in XMI), and HMI's own events (FE) are left out.
//
// A file that ends inside an event plays what came before; meta events are
// not carried over (tempo is worked into the ticks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/core/error.h"
#include "mm/decode/gamemidi/game_midi_kinds.h"

namespace mm::gamemidi {

constexpr std::uint32_t kMusTicksPerSecond = 140;
constexpr std::uint32_t kXmiTicksPerSecond = 120;
constexpr std::uint32_t kHmpDefaultTicksPerSecond = 120;
constexpr std::uint32_t kHmpMostTicksPerSecond = 1000;

// The largest file converted: game music lumps are a few tens of KiB.
constexpr std::size_t kMaxGameMidiFileBytes = 16u << 20;

struct ConvertedSong {
    Kind kind = Kind::kNone;
    std::vector<unsigned char> smf;  // the type 0 Standard MIDI File
    std::size_t messages = 0;        // channel and system exclusive messages in it
    std::uint32_t ticksPerSecond = 0;
    std::uint64_t endTick = 0;  // when the song ends, in its ticks
    bool truncated = false;     // the file ended inside an event or a chunk
    bool broken = false;        // bytes that are no event ended the song (or a track) early
    bool cut = false;           // the song met the longest song or its size limit
};

// Converts the MUS, XMI, HMP or HMI file in `data` (see game_midi_kinds.h
// for how each is told). Returns true with `song` filled, or false with
// `error` set: kMciBadFormat for a file of none of the kinds or one too
// large, an XMI without a sequence, an HMP without a track, an HMI without
// its table of tracks; kMciNoSound for a file whose music holds no message
// at all.
bool convertGameMidi(const unsigned char* data, std::size_t size, ConvertedSong& song, Error& error);

}  // namespace mm::gamemidi
