// Feeds arbitrary bytes to our MIDI/RMID reader and mender, and checks that
// what it hands to the player reads back cleanly with the same events.
#include <cstddef>
#include <cstdint>

#include "mm/decode/midi/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mm::midi;
    MendedSong song;
    mm::Error error;
    if (!mendMidiFile(data, size, song, error)) {
        if (error.code != kMciBadFormat && error.code != kMciNoSound) __builtin_trap();
        return 0;
    }
    // The events must come in tick order, be non-empty and lie within the pool.
    std::uint32_t tick = 0;
    for (const MidiEvent& event : song.events) {
        if (event.tick < tick || event.length == 0 || event.offset + event.length > song.pool.size()) __builtin_trap();
        tick = event.tick;
    }
    // The end, rounded to milliseconds, may not fall before the last tick: 2,499,600 µs gives
    // 2500.
    if (song.endMicroseconds > kMaxSongMicroseconds || (song.endMicroseconds + 500) / 1000 < tick) __builtin_trap();

    MendedSong again;
    // Mending the mender's own output must need no repairs and give the same events.
    if (!mendMidiFile(song.smf.data(), song.smf.size(), again, error)) __builtin_trap();
    if (again.repairs != 0) __builtin_trap();
    if (again.events.size() != song.events.size()) __builtin_trap();
    for (std::size_t i = 0; i < song.events.size(); ++i) {
        const MidiEvent &a = song.events[i], &b = again.events[i];
        if (a.tick != b.tick || a.length != b.length) __builtin_trap();
        // Offsets may differ between the two pools, so the bytes are compared one by one.
        for (std::uint32_t j = 0; j < a.length; ++j)
            if (song.pool[a.offset + j] != again.pool[b.offset + j]) __builtin_trap();
    }
    return 0;
}
