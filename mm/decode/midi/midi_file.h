// Our own reading of Standard MIDI Files and RIFF RMID files, kept apart from
// the synthesiser so it can be tested and fuzzed from memory.
//
// It reads a file as leniently as it safely can and writes it out again as a
// plain type 0 file that FluidSynth's loader takes whole: one track, events
// on a fixed grid of one tick per millisecond under one tempo, nothing but
// channel messages, complete system exclusive messages, that tempo and the
// end of track. Timing is worked out here, from the file's own tempo map or
// SMPTE rate, so the player only has to count milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/core/error.h"

namespace mm::midi {

// What mending had to do; a bit set each, 0 for a sound file.
enum Repair : std::uint32_t {
    kRepairTruncatedTrack = 1u << 0,     // a track stopped inside an event
    kRepairTrackPastEnd = 1u << 1,       // a track's length ran past the file's end
    kRepairMissingEndOfTrack = 1u << 2,  // a track had no end-of-track event
    kRepairMissingTracks = 1u << 3,      // the header claimed more tracks than the file holds
    kRepairBadEvent = 1u << 4,           // a track held bytes that are no event; the rest was cut
    kRepairDroppedEvent = 1u << 5,       // an event that cannot be played as written was left out
    kRepairHeldNote = 1u << 6,           // a note still on at its track's end was released there
    kRepairTooLong = 1u << 7,            // events past the longest song we play were cut
    kRepairTooManyEvents = 1u << 8,      // events past the most we play (in all, or in one ms) were cut
};

// One event of the mended song, at its time in the output's ticks (ms).
// offset and length index the song's pool: a channel message as sent (status
// and data bytes) or a system exclusive message from F0 to F7. Tempo changes
// are not events here: they are already worked into the ticks.
struct MidiEvent {
    std::uint32_t tick = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

struct MendedSong {
    int sourceFormat = 0;               // 0, 1 or 2, as the header said
    int tracksRead = 0;                 // track chunks found and read
    bool smpte = false;                 // the file counted time in SMPTE frames
    std::uint32_t repairs = 0;          // Repair bits
    std::uint64_t endMicroseconds = 0;  // when the song's last track ends
    std::vector<MidiEvent> events;      // in playing order
    std::vector<unsigned char> pool;    // the bytes the events index
    std::vector<unsigned char> smf;     // the type 0 file for the player
};

// The output's grid: one tick per millisecond (a quarter note of one second
// split into 1000 ticks).
constexpr int kOutputTicksPerQuarter = 1000;
constexpr std::uint32_t kOutputMicrosecondsPerQuarter = 1000000;

// The longest song played; events after it are cut (kRepairTooLong).
constexpr std::uint64_t kMaxSongMicroseconds = 24ull * 3600 * 1000000;

// The most events played: the synthesiser's player keeps each one in a
// record of its own and runs every event of a tick before the tick's first
// sound, so a song of more would cost more memory than any song needs and
// delay its first sound. Events after the cap are cut, and so are all but
// the note-offs past the 1000th event of one millisecond (kRepairTooManyEvents).
constexpr std::size_t kMaxEvents = 1000000;

// The largest file read: the song's pool is indexed by 32-bit offsets, and
// holds at most 1.5 bytes per byte of the file (a running-status message
// gains its status byte) plus 3 bytes for each note released at an end.
constexpr std::size_t kMaxMidiFileBytes = std::size_t{1} << 30;

// Reads a Standard MIDI File (types 0, 1 and 2) or an RMID file from memory
// and mends it as described above. Returns true with `song` filled, or false
// with `error` set: kMciBadFormat for a header that is no MIDI header, an RMID
// without a MIDI file inside, garbage where a track should be, or a file of
// more than kMaxMidiFileBytes;
// kMciNoSound when the file holds no track at all.
bool mendMidiFile(const unsigned char* data, std::size_t size, MendedSong& song, Error& error);

// A readable list of the Repair bits set in `repairs` ("truncated track, ..."),
// written to `text`; "none" when there are none.
void describeRepairs(std::uint32_t repairs, char* text, std::size_t size);

}  // namespace mm::midi
