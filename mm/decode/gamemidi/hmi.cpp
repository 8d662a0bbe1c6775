// HMI's songs (HMI). The header (see game_midi_kinds.h) gives the tick
// rate, the track count and where the table of the tracks' offsets is. A
// track starts "HMI-MIDITRACK", holds at 0x57 the offset of its events from
// its start, and ends where the next track starts (or the file ends).
//
// An event is a MIDI number of ticks since the last, then a MIDI event as in
// a Standard MIDI File (running status allowed), except that:
//   9n key velocity duration   a note-on carries its duration (a MIDI
//                              number), as in XMI: there are no note-offs
//   FE type ...                HMI's own events, for its driver only:
//                              10: 2 bytes, a length n, n + 4 bytes;
//                              12, 14: 2 bytes; 13, 15: 6 bytes
#include <cstdint>
#include <vector>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/gamemidi/convert_kinds.h"
#include "mm/decode/gamemidi/note_offs.h"
#include "mm/decode/gamemidi/reader.h"
#include "mm/decode/gamemidi/system_events.h"

namespace mm::gamemidi {
namespace {

constexpr char kTrackMagic[] = "HMI-MIDITRACK";
constexpr std::size_t kEventsOffsetAt = 0x57;
constexpr std::size_t kTrackHeaderBytes = kEventsOffsetAt + 4;

struct Track {
    Reader in;
    Sequence& song;
    NoteOffs& offs;
    std::uint64_t now = 0;
    unsigned char running = 0;  // the last channel status, for running status
};

// A channel message, its status written or running; a note-on's duration
// after it.
bool channelMessage(Track& track, unsigned char first) {
    unsigned char message[3];
    std::size_t length = track.in.channelMessage(first, track.running, message);
    if (length == 0) return false;
    if ((message[0] & 0xF0) != 0x90) return track.song.add(track.now, message, length);
    std::uint64_t duration;
    if (!track.in.midiNumber(duration) || !track.song.add(track.now, message, 3)) return false;
    if (message[2] != 0)
        track.offs.add(track.now + duration, static_cast<unsigned char>(message[0] & 0x0F), message[1]);
    return true;
}

// HMI's own events: skipped, by their lengths above; one of another type
// ends the track, since its length is unknown.
bool driverEvent(Track& track, unsigned char) {
    unsigned char type, length;
    if (!track.in.byte(type)) return false;
    switch (type) {
        case 0x10:
            return track.in.skip(2) && track.in.byte(length) && track.in.skip(length + 4u);
        case 0x12:
        case 0x14:
            return track.in.skip(2);
        case 0x13:
        case 0x15:
            return track.in.skip(6);
        default:
            return notAnEvent(track, type);
    }
}

Handler<Track> handlerOf(unsigned char first) {
    if (first < 0xF0) return channelMessage;
    return first == 0xFE ? driverEvent : systemHandlerOf<Track>(first);
}

// Reads one track into the song. False when the song is full.
bool readTrack(Track& track) {
    for (;;) {
        std::uint64_t delta;
        unsigned char first;
        if (!track.in.midiNumber(delta) || !track.in.byte(first)) break;
        track.now += delta;
        if (!track.song.lastUntil(track.now) || !track.offs.releaseUntil(track.song, track.now)) return false;
        if (!handlerOf(first)(track, first)) break;
    }
    return track.offs.releaseAll(track.song) && !track.song.cut();
}

// Where the track at `start` ends: at the next track's start, or the file's end.
std::size_t trackEnd(const std::vector<std::size_t>& starts, std::size_t start, std::size_t size) {
    std::size_t end = size;
    for (std::size_t other : starts)
        if (other > start && other < end) end = other;
    return end;
}

}  // namespace

std::uint32_t hmiTicksPerSecond(const unsigned char* data, std::size_t size) {
    std::uint32_t rate = size >= kHmiHeaderBytes ? readLe16(data + kHmiTickRateAt) : 0;
    return rate >= 1 && rate <= kHmpMostTicksPerSecond ? rate : kHmpDefaultTicksPerSecond;
}

bool convertHmi(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error) {
    std::uint32_t tracks = readLe16(data + kHmiTrackCountAt);
    std::size_t table = readLe32(data + kHmiTrackTableAt);
    if (table > size || (size - table) / 4 < tracks)
        return fail(error, kMciBadFormat, "the HMI file ends before its table of tracks");
    std::vector<std::size_t> starts;
    for (std::uint32_t i = 0; i < tracks; ++i) starts.push_back(readLe32(data + table + 4 * i));
    for (std::size_t start : starts) {
        if (start > size || size - start < kTrackHeaderBytes || !startsWith(data, size, start, kTrackMagic)) {
            result.broken = true;
            continue;
        }
        std::size_t end = trackEnd(starts, start, size), events = start + readLe32(data + start + kEventsOffsetAt);
        if (events < start + kTrackHeaderBytes || events > end) {
            result.broken = true;
            continue;
        }
        NoteOffs offs;
        Track track{{data, end, events}, song, offs};
        bool room = readTrack(track);
        result.truncated |= track.in.truncated;
        result.broken |= track.in.broken;
        if (!room) break;
    }
    return true;
}

}  // namespace mm::gamemidi
