// Miles extended MIDI: IFF chunks (big-endian sizes, padded to even)
//
//   FORM XDIR { INFO (sequence count) }          the directory, optional
//   CAT  XMID { FORM XMID { TIMB RBRN EVNT } ... }
//
// of which the first sequence's EVNT chunk is played. Its events:
//
//   byte      event                  bytes after
//   00..7F    interval               none: the bytes of a run add up, in 120 Hz ticks
//   8n An Bn En  channel message     2 data bytes
//   Cn Dn     channel message        1 data byte
//   9n        note-on                key, velocity, duration (a MIDI number)
//   F0 F7     system exclusive       length (a MIDI number), data
//   FF        meta event             type, length (a MIDI number), data; 2F ends
//
// There is no running status.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/gamemidi/convert_kinds.h"
#include "mm/decode/gamemidi/note_offs.h"
#include "mm/decode/gamemidi/reader.h"
#include "mm/decode/gamemidi/system_events.h"

namespace mm::gamemidi {
namespace {

// The Miles driver's own controllers, which mean nothing to a synthesiser
// (120 would even silence it).
constexpr unsigned char kFirstDriverController = 110;
constexpr unsigned char kLastDriverController = 120;

struct Chunk {
    char id[4];
    std::size_t body;  // where its data starts
    std::size_t end;   // where its data ends, within the file
    bool valid = false;
};

// The chunk at `at`, its size cut to what `limit` leaves.
Chunk chunkAt(const unsigned char* data, std::size_t limit, std::size_t at, bool& truncated) {
    Chunk chunk{};
    if (at > limit || limit - at < 8) return chunk;
    std::memcpy(chunk.id, data + at, 4);
    chunk.body = at + 8;
    std::size_t size = readBe32(data + at + 4);
    if (size > limit - chunk.body) {
        size = limit - chunk.body;
        truncated = true;
    }
    chunk.end = chunk.body + size;
    chunk.valid = true;
    return chunk;
}

bool is(const Chunk& chunk, const char* id) { return chunk.valid && std::memcmp(chunk.id, id, 4) == 0; }

// The first chunk named `id` among the chunks from `at` to `limit`.
Chunk findChunk(const unsigned char* data, std::size_t at, std::size_t limit, const char* id, bool& truncated) {
    for (Chunk chunk = chunkAt(data, limit, at, truncated); chunk.valid;
         chunk = chunkAt(data, limit, chunk.end + (chunk.end & 1), truncated))
        if (is(chunk, id)) return chunk;
    return {};
}

bool formOf(const unsigned char* data, const Chunk& chunk, const char* type) {
    return chunk.end - chunk.body >= 4 && std::memcmp(data + chunk.body, type, 4) == 0;
}

// The first sequence's events: inside the first FORM XMID, itself at the
// top of the file or inside the CAT XMID after the directory.
Chunk firstEvents(const unsigned char* data, std::size_t size, bool& truncated) {
    Chunk top = chunkAt(data, size, 0, truncated);
    Chunk sequence = top;
    if (formOf(data, top, "XDIR")) {
        Chunk catalogue = findChunk(data, top.end + (top.end & 1), size, "CAT ", truncated);
        if (!catalogue.valid || !formOf(data, catalogue, "XMID")) return {};
        sequence = findChunk(data, catalogue.body + 4, catalogue.end, "FORM", truncated);
    }
    if (!sequence.valid || !formOf(data, sequence, "XMID")) return {};
    return findChunk(data, sequence.body + 4, sequence.end, "EVNT", truncated);
}

struct Xmi {
    Reader in;
    Sequence& song;
    std::uint64_t now = 0;
    NoteOffs offs{};
};

// The channel messages' handlers (see system_events.h for the rest).

bool channelMessage(Xmi& xmi, unsigned char status) {
    unsigned char message[3];
    if (!xmi.in.channelData(status, message)) return false;
    bool driverOnly =
        (status & 0xF0) == 0xB0 && message[1] >= kFirstDriverController && message[1] <= kLastDriverController;
    return driverOnly || xmi.song.add(xmi.now, message, 1 + static_cast<std::size_t>(dataBytesOf(status)));
}

bool noteOn(Xmi& xmi, unsigned char status) {
    unsigned char message[3];
    std::uint64_t duration;
    if (!xmi.in.channelData(status, message)) return false;
    if (!xmi.in.midiNumber(duration) || !xmi.song.add(xmi.now, message, 3)) return false;
    if (message[2] != 0) xmi.offs.add(xmi.now + duration, static_cast<unsigned char>(status & 0x0F), message[1]);
    return true;
}

// By the status byte's high nibble, 8 to E.
constexpr Handler<Xmi> kHandlers[7] = {channelMessage, noteOn,         channelMessage, channelMessage,
                                       channelMessage, channelMessage, channelMessage};

Handler<Xmi> handlerOf(unsigned char status) {
    return status < 0xF0 ? kHandlers[(status >> 4) - 8] : systemHandlerOf<Xmi>(status);
}

}  // namespace

bool convertXmi(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error) {
    bool truncated = false;
    Chunk events = firstEvents(data, size, truncated);
    if (!events.valid) return fail(error, kMciBadFormat, "the XMI file holds no sequence with events");
    Xmi xmi{{data, events.end, events.body}, song};
    unsigned char status;
    while (xmi.in.byte(status)) {
        if (status < 0x80) {
            xmi.now += status;
            if (!song.lastUntil(xmi.now)) break;
            continue;
        }
        if (!xmi.offs.releaseUntil(song, xmi.now) || !handlerOf(status)(xmi, status)) break;
    }
    // Notes still sounding end at their own ends, however the events ended.
    xmi.offs.releaseAll(song);
    song.lastUntil(xmi.now);
    result.truncated = truncated || xmi.in.truncated;
    result.broken = xmi.in.broken;
    return true;
}

}  // namespace mm::gamemidi
