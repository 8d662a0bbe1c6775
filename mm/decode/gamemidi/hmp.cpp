// HMI's MIDI files (HMP). The header (see game_midi_kinds.h) gives the
// track count and the tick rate; the tracks follow at 0x308 (0x388 in the
// 1995 version), each a chunk of
//
//   offset  size  field
//   0       4     chunk number
//   4       4     length, these 12 bytes included (little-endian)
//   8       4     track number
//   12      ...   events
//
// An event is an HMI number of ticks since the last (seven bits a byte,
// least significant first, the top bit set on the last byte), then a MIDI
// event as in a Standard MIDI File: a channel message (running status
// allowed), F0 or F7 with a MIDI-number length, or FF type length data,
// FF 2F ending the track.
#include <cstdint>
#include <vector>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/gamemidi/convert_kinds.h"
#include "mm/decode/gamemidi/reader.h"
#include "mm/decode/gamemidi/system_events.h"

namespace mm::gamemidi {
namespace {

constexpr std::size_t kTracksAt = 0x308;
constexpr std::size_t kTracksAt1995 = 0x388;
constexpr std::size_t kTrackHeaderBytes = 12;

struct Track {
    Reader in;
    Sequence& song;
    std::uint64_t now = 0;
    unsigned char running = 0;  // the last channel status, for running status
};

// A channel message, its status written or running.
bool channelMessage(Track& track, unsigned char first) {
    unsigned char message[3];
    std::size_t length = track.in.channelMessage(first, track.running, message);
    return length != 0 && track.song.add(track.now, message, length);
}

Handler<Track> handlerOf(unsigned char first) { return first < 0xF0 ? channelMessage : systemHandlerOf<Track>(first); }

// Reads one track into the song. False when the song is full.
bool readTrack(Track& track) {
    for (;;) {
        std::uint64_t delta;
        unsigned char first;
        if (!track.in.hmiNumber(delta) || !track.in.byte(first)) return true;
        track.now += delta;
        if (!track.song.lastUntil(track.now)) return false;
        if (!handlerOf(first)(track, first)) return !track.song.cut();
    }
}

}  // namespace

std::uint32_t hmpTicksPerSecond(const unsigned char* data, std::size_t size) {
    std::uint32_t rate = size >= kHmpHeaderBytes ? readLe32(data + kHmpTickRateAt) : 0;
    return rate >= 1 && rate <= kHmpMostTicksPerSecond ? rate : kHmpDefaultTicksPerSecond;
}

bool convertHmp(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error) {
    std::uint32_t tracks = readLe32(data + kHmpTrackCountAt);
    std::size_t at = startsWith(data, size, 8, "013195") ? kTracksAt1995 : kTracksAt;
    if (at + kTrackHeaderBytes > size) return fail(error, kMciBadFormat, "the HMP file ends before its first track");
    for (std::uint32_t i = 0; i < tracks && at + kTrackHeaderBytes <= size; ++i) {
        std::size_t length = readLe32(data + at + 4);
        if (length < kTrackHeaderBytes) {
            result.broken = true;
            break;
        }
        std::size_t end = length > size - at ? size : at + length;
        result.truncated |= end != at + length;
        Track track{{data, end, at + kTrackHeaderBytes}, song};
        bool room = readTrack(track);
        result.truncated |= track.in.truncated;
        result.broken |= track.in.broken;
        if (!room) break;
        at = end;
    }
    return true;
}

}  // namespace mm::gamemidi
