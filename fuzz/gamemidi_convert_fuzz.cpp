// Feeds arbitrary bytes to the converters of the games' MIDI kinds, and
// checks that what they hand to the MIDI decoder is a file it reads whole,
// without mending, ending where the converter said, and no larger than in
// proportion to the input.
#include <cstddef>
#include <cstdint>

#include "mm/decode/gamemidi/convert.h"
#include "mm/decode/gamemidi/sequence.h"
#include "mm/decode/midi/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mm::gamemidi;
    ConvertedSong song;
    mm::Error error;
    if (!convertGameMidi(data, size, song, error)) {
        if (error.code != kMciBadFormat && error.code != kMciNoSound) __builtin_trap();
        return 0;
    }
    // Each message takes its bytes and at most four more for its time.
    if (song.smf.size() > 5 * (size * kSequenceBytesPerFileByte + kSequenceSlackBytes) + 64) __builtin_trap();
    if (song.endTick > kMaxSongSeconds * song.ticksPerSecond) __builtin_trap();
    mm::midi::MendedSong mended;
    if (!mm::midi::mendMidiFile(song.smf.data(), song.smf.size(), mended, error)) __builtin_trap();
    // Only notes still sounding at the end may need the mender.
    if ((mended.repairs & ~std::uint32_t{mm::midi::kRepairHeldNote | mm::midi::kRepairTooManyEvents}) != 0)
        __builtin_trap();
    std::uint64_t endMicroseconds = song.endTick * 1000000 / song.ticksPerSecond;
    if (mended.endMicroseconds + 1 < endMicroseconds || mended.endMicroseconds > endMicroseconds + 1) __builtin_trap();
    return 0;
}
