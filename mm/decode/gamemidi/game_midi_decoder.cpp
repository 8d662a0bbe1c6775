/*
 * Reads the whole game music file into memory, converts it to a Standard MIDI File and opens the
 * MIDI decoder on that, through a MemorySource, with the caller's settings. Any failure at any
 * stage returns nullptr with the error from that stage.
 */
#include "mm/decode/gamemidi/game_midi_decoder.h"

#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/gamemidi/convert.h"
#include "mm/decode/midi/midi_decoder.h"

namespace mm {

std::unique_ptr<Decoder> openGameMidiDecoder(ByteSource& source, const DecoderSettings& settings, Error& error) {
    std::vector<unsigned char> bytes;
    constexpr auto kMaxBytes = static_cast<std::int64_t>(gamemidi::kMaxGameMidiFileBytes);
    if (!readWholeSource(source, kMaxBytes, "game's music file", bytes, error)) return nullptr;
    gamemidi::ConvertedSong song;
    if (!gamemidi::convertGameMidi(bytes.data(), bytes.size(), song, error)) return nullptr;
    trace("gamemidi: %s: %zu messages, %llu ticks at %u a second%s%s%s", gamemidi::kindName(song.kind), song.messages,
          static_cast<unsigned long long>(song.endTick), song.ticksPerSecond,
          song.truncated ? ", the file ends inside an event" : "",
          song.broken ? ", bytes that are no event cut it" : "",
          song.cut ? ", cut at the longest song or its size limit" : "");
    // Swapping with an empty vector frees the raw file's capacity, which clear would keep, before
    // the MIDI decoder opens.
    std::vector<unsigned char>().swap(bytes);
    MemorySource converted(song.smf.data(), song.smf.size());
    std::vector<unsigned char>().swap(song.smf);
    // Errors from openMidiDecoder reach the caller unchanged.
    return openMidiDecoder(converted, settings, error);
}

}  // namespace mm
