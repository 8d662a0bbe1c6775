#include "mm/decode/gamemidi/game_midi_decoder.h"

#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/gamemidi/convert.h"
#include "mm/decode/midi/midi_decoder.h"

namespace mm {
namespace {

bool readWholeFile(ByteSource& source, std::vector<unsigned char>& bytes, Error& error) {
    std::int64_t size = source.size();
    if (size < 0) return fail(error, kMciReadFailed, "cannot get the file's size");
    if (static_cast<std::uint64_t>(size) > gamemidi::kMaxGameMidiFileBytes)
        return fail(error, kMciBadFormat, "%lld bytes is more than any game's music file holds",
                    static_cast<long long>(size));
    bytes.resize(static_cast<std::size_t>(size));
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start");
    std::int64_t got = source.readFully(bytes.data(), bytes.size());
    if (got < 0) return fail(error, kMciReadFailed, "reading the file failed");
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

}  // namespace

std::unique_ptr<Decoder> openGameMidiDecoder(ByteSource& source, const DecoderSettings& settings, Error& error) {
    std::vector<unsigned char> bytes;
    if (!readWholeFile(source, bytes, error)) return nullptr;
    gamemidi::ConvertedSong song;
    if (!gamemidi::convertGameMidi(bytes.data(), bytes.size(), song, error)) return nullptr;
    trace("gamemidi: %s: %zu messages, %llu ticks at %u a second%s%s%s", gamemidi::kindName(song.kind), song.messages,
          static_cast<unsigned long long>(song.endTick), song.ticksPerSecond,
          song.truncated ? ", the file ends inside an event" : "",
          song.broken ? ", bytes that are no event cut it" : "",
          song.cut ? ", cut at the longest song or its size limit" : "");
    std::vector<unsigned char>().swap(bytes);
    MemorySource converted(song.smf.data(), song.smf.size());
    std::vector<unsigned char>().swap(song.smf);
    return openMidiDecoder(converted, settings, error);
}

}  // namespace mm
