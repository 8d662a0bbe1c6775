// Layout of what is read here:
//
//   RMID   "RIFF" size(LE 4) "RMID", then RIFF chunks id(4) size(LE 4) data,
//          padded to even length; the "data" chunk holds a Standard MIDI File.
//   SMF    "MThd" length(BE 4, at least 6) format(2) tracks(2) division(2),
//          then chunks id(4) length(BE 4) data; "MTrk" chunks are tracks, any
//          other chunk with a printable id is skipped.
//          division bit 15 clear: ticks per quarter note; set: high byte is
//          minus the SMPTE frame rate (24, 25, 29 for 29.97 drop-frame, 30),
//          low byte the ticks per frame.
//   track  events, each a delta time (variable length, at most 4 bytes) and
//            8n..En   channel message with 2 data bytes (Cn and Dn: 1); a data
//                     byte where a status belongs repeats the last channel
//                     status (running status)
//            F0 l d   system exclusive, d ends in F7 when the message is whole
//            F7 l d   escape: raw bytes or the continuation of a sysex
//            FF t l d meta event: 2F end of track, 51 tempo (3 bytes, us per
//                     quarter note); the others carry text and notation
#include "mm/decode/midi/midi_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/common/midi_number.h"

namespace mm::midi {
namespace {

constexpr std::uint32_t kDefaultTempo = 500000;  // us per quarter note until a tempo event
constexpr std::uint32_t kMaxDelta = 0x0FFFFFFF;  // the largest 4-byte variable length

// The synthesiser runs every event of a millisecond before it renders the
// next, so the events of one millisecond all delay its sound: past this many,
// all but note-offs are left out (kRepairTooManyEvents).
constexpr std::size_t kMaxEventsPerTick = 1000;

bool isNoteOff(const unsigned char* message) {
    return (message[0] & 0xF0) == 0x80 || ((message[0] & 0xF0) == 0x90 && message[2] == 0);
}

// A bounded cursor over one track's bytes.
class TrackReader {
public:
    TrackReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return position_ >= size_; }
    std::size_t remaining() const { return size_ - position_; }
    const unsigned char* here() const { return data_ + position_; }
    unsigned char peek() const { return data_[position_]; }
    void skip(std::size_t count) { position_ += count; }

    enum class Result { Ok, Truncated, Invalid };

    Result byte(unsigned char& out) {
        if (atEnd()) return Result::Truncated;
        out = data_[position_++];
        return Result::Ok;
    }

    // A variable-length quantity: 7 bits a byte, high bit set on all but the
    // last, at most 4 bytes.
    Result varLength(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char b = 0;
            if (byte(b) != Result::Ok) return Result::Truncated;
            out = out << 7 | (b & 0x7Fu);
            if ((b & 0x80) == 0) return Result::Ok;
        }
        return Result::Invalid;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// An event as read from a track, in the file's own ticks: 16 bytes, as a
// long song holds millions. A tempo change has no bytes of its own in the
// output; it is marked by a length of 0 and keeps its tempo in `offset`.
struct SourceEvent {
    std::uint64_t tick = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    static SourceEvent tempoChange(std::uint64_t tick, std::uint32_t microsecondsPerQuarter) {
        return {tick, microsecondsPerQuarter, 0};
    }
    bool isTempo() const { return length == 0; }
    std::uint32_t tempo() const { return offset; }
};
static_assert(sizeof(SourceEvent) == 16);

struct Track {
    std::vector<SourceEvent> events;
    std::uint64_t endTick = 0;
};

// What a stretch of channel messages leaves on: notes by channel and key,
// and the sustain and sostenuto pedals by channel. One note-off ends every
// sounding note of its key, as the synthesiser does.
class HeldState {
public:
    void apply(const unsigned char* message) {
        unsigned channel = message[0] & 0x0F, kind = message[0] & 0xF0;
        if (kind == 0x90 && message[2] > 0) {
            notes_[channel * 128 + message[1]] = true;
        } else if (kind == 0x80 || kind == 0x90) {
            notes_[channel * 128 + message[1]] = false;
        } else if (kind == 0xB0 && (message[1] == 64 || message[1] == 66)) {
            pedals_[channel * 2 + (message[1] == 66)] = message[2] >= 64;
        } else if (kind == 0xB0 && message[1] >= 123) {
            // All notes off and the mode messages release every note.
            std::fill(notes_.begin() + channel * 128, notes_.begin() + channel * 128 + 128, false);
        }
    }

    // Calls emit(status, data1) for each message that lets go of what is
    // held: pedals up first, then note-offs. Returns whether there were any.
    template <typename Emit>
    bool release(Emit&& emit) const {
        bool any = false;
        for (unsigned channel = 0; channel < 16; ++channel) {
            for (unsigned pedal = 0; pedal < 2; ++pedal) {
                if (!pedals_[channel * 2 + pedal]) continue;
                emit(static_cast<unsigned char>(0xB0 | channel), static_cast<unsigned char>(pedal ? 66 : 64));
                any = true;
            }
            for (unsigned key = 0; key < 128; ++key) {
                if (!notes_[channel * 128 + key]) continue;
                emit(static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(key));
                any = true;
            }
        }
        return any;
    }

private:
    std::array<bool, 16 * 128> notes_{};
    std::array<bool, 16 * 2> pedals_{};
};

class Mender {
public:
    explicit Mender(MendedSong& song) : song_(song) {}

    bool run(const unsigned char* data, std::size_t size, Error& error);

private:
    bool unwrapRmid(const unsigned char*& data, std::size_t& size, Error& error);
    bool readHeader(const unsigned char* data, std::size_t size, std::size_t& position, unsigned& tracks, Error& error);
    void readTrack(const unsigned char* data, std::size_t size, Track& track);
    TrackReader::Result readChannelMessage(TrackReader& reader, unsigned char status, std::uint64_t tick, Track& track,
                                           HeldState& held);
    TrackReader::Result readSysex(TrackReader& reader, unsigned char status, std::uint64_t tick, Track& track);
    TrackReader::Result readMeta(TrackReader& reader, std::uint64_t tick, Track& track, bool& ended);
    void addBytes(Track& track, std::uint64_t tick, std::initializer_list<unsigned char> bytes);
    void addBytes(Track& track, std::uint64_t tick, unsigned char first, const unsigned char* rest,
                  std::size_t restLength);
    std::vector<SourceEvent> merge(std::vector<Track>& tracks, std::uint64_t& endTick) const;
    void retime(const std::vector<SourceEvent>& merged, std::uint64_t endTick);
    void writeFile();

    MendedSong& song_;
    // Time in the file: microseconds = ticks * quarterMicroseconds / ticksPerQuarter.
    // For SMPTE files, quarterMicroseconds is fixed at one second of frames.
    std::uint32_t ticksPerQuarter_ = 0;
    std::uint32_t smpteSecondMicroseconds_ = 0;  // 0 unless SMPTE
    std::size_t eventCount_ = 0;                 // events read from all tracks so far
};

bool Mender::run(const unsigned char* data, std::size_t size, Error& error) {
    if (!unwrapRmid(data, size, error)) return false;
    std::size_t position = 0;
    unsigned declaredTracks = 0;
    if (!readHeader(data, size, position, declaredTracks, error)) return false;

    std::vector<Track> tracks;
    while (static_cast<unsigned>(tracks.size()) < declaredTracks) {
        if (size - position < 8) {
            // The file ends (perhaps inside a chunk header) before every track came.
            song_.repairs |= kRepairMissingTracks;
            break;
        }
        const unsigned char* chunk = data + position;
        for (int i = 0; i < 4; ++i) {
            if (chunk[i] < 0x20 || chunk[i] > 0x7E)
                return fail(error, kMciBadFormat,
                            "garbage where track %zu should be, at byte %zu (%02x %02x %02x %02x)", tracks.size() + 1,
                            position, chunk[0], chunk[1], chunk[2], chunk[3]);
        }
        std::uint64_t length = readBe32(chunk + 4);
        std::size_t available = size - position - 8;
        bool isTrack = std::memcmp(chunk, "MTrk", 4) == 0;
        if (length > available) {
            song_.repairs |= isTrack ? kRepairTrackPastEnd : kRepairMissingTracks;
            length = available;
        }
        if (isTrack) {
            tracks.emplace_back();
            readTrack(chunk + 8, static_cast<std::size_t>(length), tracks.back());
        }
        position += 8 + static_cast<std::size_t>(length);
    }
    song_.tracksRead = static_cast<int>(tracks.size());
    if (tracks.empty()) return fail(error, kMciNoSound, "the MIDI file holds no track");

    std::uint64_t endTick = 0;
    std::vector<SourceEvent> merged = merge(tracks, endTick);
    retime(merged, endTick);
    writeFile();
    return true;
}

bool Mender::unwrapRmid(const unsigned char*& data, std::size_t& size, Error& error) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "RMID", 4) != 0) return true;
    // The RIFF size is not trusted: chunks are walked up to the real end.
    std::size_t position = 12;
    while (size - position >= 8) {
        std::uint64_t length = readLe32(data + position + 4);
        if (std::memcmp(data + position, "data", 4) == 0) {
            std::size_t start = position + 8;
            data += start;
            size = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - start));
            return true;
        }
        std::uint64_t next = position + 8 + length + (length & 1);
        if (next >= size) break;
        position = static_cast<std::size_t>(next);
    }
    return fail(error, kMciBadFormat, "RIFF RMID file without a data chunk");
}

bool Mender::readHeader(const unsigned char* data, std::size_t size, std::size_t& position, unsigned& tracks,
                        Error& error) {
    if (size < 8 || std::memcmp(data, "MThd", 4) != 0) return fail(error, kMciBadFormat, "no MThd header");
    std::uint64_t length = readBe32(data + 4);
    if (length < 6)
        return fail(error, kMciBadFormat, "MThd header of %llu bytes, less than 6",
                    static_cast<unsigned long long>(length));
    if (length > size - 8) return fail(error, kMciBadFormat, "MThd header cut short");
    unsigned format = readBe16(data + 8);
    tracks = readBe16(data + 10);
    unsigned division = readBe16(data + 12);
    if (format > 2) return fail(error, kMciBadFormat, "MIDI file format %u (only 0, 1 and 2 exist)", format);
    song_.sourceFormat = static_cast<int>(format);
    if (division & 0x8000) {
        int framesPerSecond = -static_cast<signed char>(division >> 8);
        unsigned ticksPerFrame = division & 0xFF;
        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30) ||
            ticksPerFrame == 0)
            return fail(error, kMciBadFormat, "SMPTE division of %d frames per second, %u ticks per frame",
                        framesPerSecond, ticksPerFrame);
        song_.smpte = true;
        // 29 stands for 29.97 frames per second: 30 frames last 1.001 s.
        unsigned nominal = framesPerSecond == 29 ? 30 : static_cast<unsigned>(framesPerSecond);
        ticksPerQuarter_ = nominal * ticksPerFrame;
        smpteSecondMicroseconds_ = framesPerSecond == 29 ? 1001000 : 1000000;
    } else {
        if (division == 0) return fail(error, kMciBadFormat, "division of 0 ticks per quarter note");
        ticksPerQuarter_ = division;
    }
    position = 8 + static_cast<std::size_t>(length);
    return true;
}

void Mender::addBytes(Track& track, std::uint64_t tick, std::initializer_list<unsigned char> bytes) {
    addBytes(track, tick, *bytes.begin(), bytes.begin() + 1, bytes.size() - 1);
}

void Mender::addBytes(Track& track, std::uint64_t tick, unsigned char first, const unsigned char* rest,
                      std::size_t restLength) {
    SourceEvent event;
    event.tick = tick;
    event.offset = static_cast<std::uint32_t>(song_.pool.size());
    event.length = static_cast<std::uint32_t>(restLength + 1);
    song_.pool.push_back(first);
    song_.pool.insert(song_.pool.end(), rest, rest + restLength);
    track.events.push_back(event);
    ++eventCount_;
}

// Reads the status of the event at the reader (a data byte there repeats
// `running`), leaving the reader at its first data byte.
TrackReader::Result readStatus(TrackReader& reader, unsigned char running, unsigned char& status) {
    if (reader.atEnd()) return TrackReader::Result::Truncated;
    status = reader.peek();
    if (status >= 0x80) {
        reader.skip(1);
        return TrackReader::Result::Ok;
    }
    if (running == 0) return TrackReader::Result::Invalid;
    status = running;
    return TrackReader::Result::Ok;
}

TrackReader::Result Mender::readChannelMessage(TrackReader& reader, unsigned char status, std::uint64_t tick,
                                               Track& track, HeldState& held) {
    std::size_t dataBytes = (status & 0xE0) == 0xC0 ? 1 : 2;
    if (reader.remaining() < dataBytes) return TrackReader::Result::Truncated;
    const unsigned char* bytes = reader.here();
    if (bytes[0] >= 0x80 || (dataBytes == 2 && bytes[1] >= 0x80)) return TrackReader::Result::Invalid;
    reader.skip(dataBytes);
    addBytes(track, tick, status, bytes, dataBytes);
    held.apply(song_.pool.data() + track.events.back().offset);
    return TrackReader::Result::Ok;
}

TrackReader::Result Mender::readSysex(TrackReader& reader, unsigned char status, std::uint64_t tick, Track& track) {
    std::uint32_t length = 0;
    if (TrackReader::Result r = reader.varLength(length); r != TrackReader::Result::Ok) return r;
    if (reader.remaining() < length) return TrackReader::Result::Truncated;
    // Only a whole message goes to the synthesiser; escapes and the
    // pieces of a divided message are left out.
    if (status == 0xF0 && length > 0 && reader.here()[length - 1] == 0xF7)
        addBytes(track, tick, 0xF0, reader.here(), length);
    else
        song_.repairs |= kRepairDroppedEvent;
    reader.skip(length);
    return TrackReader::Result::Ok;
}

TrackReader::Result Mender::readMeta(TrackReader& reader, std::uint64_t tick, Track& track, bool& ended) {
    unsigned char type = 0;
    std::uint32_t length = 0;
    TrackReader::Result r = reader.byte(type);
    if (r == TrackReader::Result::Ok) r = reader.varLength(length);
    if (r == TrackReader::Result::Ok && reader.remaining() < length) r = TrackReader::Result::Truncated;
    if (r != TrackReader::Result::Ok) return r;
    const unsigned char* bytes = reader.here();
    reader.skip(length);
    if (type == 0x2F) ended = true;
    if (type != 0x51) return TrackReader::Result::Ok;
    std::uint32_t tempo = length == 3 ? std::uint32_t{bytes[0]} << 16 | bytes[1] << 8 | bytes[2] : 0;
    if (tempo == 0) {
        song_.repairs |= kRepairDroppedEvent;
    } else {
        track.events.push_back(SourceEvent::tempoChange(tick, tempo));
        ++eventCount_;
    }
    return TrackReader::Result::Ok;
}

void Mender::readTrack(const unsigned char* data, std::size_t size, Track& track) {
    using Result = TrackReader::Result;
    TrackReader reader(data, size);
    std::uint64_t tick = 0;
    unsigned char runningStatus = 0;
    bool ended = false;
    HeldState held;
    while (!reader.atEnd() && !ended) {
        if (eventCount_ >= kMaxEvents) {
            song_.repairs |= kRepairTooManyEvents;
            break;
        }
        std::uint32_t delta = 0;
        unsigned char status = 0;
        Result r = reader.varLength(delta);
        if (r == Result::Ok) r = readStatus(reader, runningStatus, status);
        if (r == Result::Ok) {
            if (status < 0xF0) {
                r = readChannelMessage(reader, status, tick + delta, track, held);
                // Sysex and meta events do not end running status here:
                // files that rely on it across them still play.
                runningStatus = status;
            } else if (status == 0xF0 || status == 0xF7) {
                r = readSysex(reader, status, tick + delta, track);
            } else if (status == 0xFF) {
                r = readMeta(reader, tick + delta, track, ended);
            } else {
                // F1..F6 and F8..FE are messages of a live MIDI cable, not of a file.
                r = Result::Invalid;
            }
        }
        if (r != Result::Ok) {
            // The cut event never happened: its delta does not move the track's end.
            song_.repairs |= r == Result::Truncated ? kRepairTruncatedTrack : kRepairBadEvent;
            break;
        }
        tick += delta;
    }
    if (!ended) song_.repairs |= kRepairMissingEndOfTrack;
    track.endTick = tick;
    // A note still on at its track's end is let go there.
    if (held.release([&](unsigned char status, unsigned char number) { addBytes(track, tick, {status, number, 0}); }))
        song_.repairs |= kRepairHeldNote;
}

std::vector<SourceEvent> Mender::merge(std::vector<Track>& tracks, std::uint64_t& endTick) const {
    std::vector<SourceEvent> merged;
    std::size_t total = 0;
    for (const Track& track : tracks) total += track.events.size() + 1;
    if (song_.sourceFormat == 2) {
        // Type 2 holds independent patterns: they play one after another,
        // each from the default tempo unless it sets its own.
        merged.reserve(total);
        std::uint64_t start = 0;
        for (Track& track : tracks) {
            if (start > 0 && smpteSecondMicroseconds_ == 0)
                merged.push_back(SourceEvent::tempoChange(start, kDefaultTempo));
            for (SourceEvent event : track.events) {
                event.tick += start;
                merged.push_back(event);
            }
            start += track.endTick;
            std::vector<SourceEvent>().swap(track.events);
        }
        endTick = start;
        return merged;
    }
    // Types 0 and 1: all tracks at once. Within a tick, events keep their
    // track's order and tracks keep the file's. Each track is in time order
    // already, so they are merged, not sorted, and each is freed once used up.
    for (const Track& track : tracks) endTick = std::max(endTick, track.endTick);
    if (tracks.size() == 1) return std::move(tracks.front().events);
    merged.reserve(total);
    // The next event of each track, earliest first; a tie goes to the track
    // that comes first in the file.
    using Head = std::pair<std::uint64_t, std::size_t>;  // tick, track
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    std::vector<std::size_t> next(tracks.size(), 0);
    for (std::size_t t = 0; t < tracks.size(); ++t)
        if (!tracks[t].events.empty()) heads.emplace(tracks[t].events.front().tick, t);
    while (!heads.empty()) {
        std::size_t t = heads.top().second;
        heads.pop();
        std::vector<SourceEvent>& events = tracks[t].events;
        // Take the whole stretch of this track that comes before any other's.
        std::uint64_t until = heads.empty() ? UINT64_MAX : heads.top().first;
        bool firstInTie = heads.empty() || t < heads.top().second;
        while (next[t] < events.size() &&
               (events[next[t]].tick < until || (events[next[t]].tick == until && firstInTie)))
            merged.push_back(events[next[t]++]);
        if (next[t] < events.size())
            heads.emplace(events[next[t]].tick, t);
        else
            std::vector<SourceEvent>().swap(events);
    }
    return merged;
}

void Mender::retime(const std::vector<SourceEvent>& merged, std::uint64_t endTick) {
    // scaled = microseconds * ticksPerQuarter, exact in integers: the longest
    // song, 8.64e10 us, times the largest division, 32767 per quarter, fits
    // with room to spare.
    const std::uint64_t limit = kMaxSongMicroseconds * ticksPerQuarter_;
    std::uint64_t scaled = 0;
    std::uint64_t tick = 0;
    std::uint32_t tempo = smpteSecondMicroseconds_ != 0 ? smpteSecondMicroseconds_ : kDefaultTempo;
    bool cut = false;
    auto advance = [&](std::uint64_t to) {
        std::uint64_t delta = to - tick;
        if (delta > (limit - scaled) / tempo) {
            scaled = limit;
            cut = true;
        } else {
            scaled += delta * tempo;
            tick = to;
        }
    };
    HeldState held;
    std::size_t sameTick = 0;  // events before this one at its millisecond
    song_.events.reserve(merged.size());
    for (const SourceEvent& event : merged) {
        advance(event.tick);
        if (cut) break;
        if (event.isTempo()) {
            // SMPTE time does not follow the tempo map.
            if (smpteSecondMicroseconds_ == 0) tempo = event.tempo();
            continue;
        }
        std::uint64_t microseconds = scaled / ticksPerQuarter_;
        auto at = static_cast<std::uint32_t>((microseconds + 500) / 1000);
        sameTick = !song_.events.empty() && song_.events.back().tick == at ? sameTick + 1 : 0;
        const unsigned char* bytes = song_.pool.data() + event.offset;
        if (sameTick >= kMaxEventsPerTick && !isNoteOff(bytes)) {
            song_.repairs |= kRepairTooManyEvents;
            continue;
        }
        song_.events.push_back({at, event.offset, event.length});
        if (bytes[0] != 0xF0) held.apply(bytes);
    }
    if (!cut) advance(endTick);
    song_.endMicroseconds = scaled / ticksPerQuarter_;
    if (!cut) return;
    // Whatever the cut leaves on is let go where the song now ends.
    song_.repairs |= kRepairTooLong;
    auto endTickMs = static_cast<std::uint32_t>((song_.endMicroseconds + 500) / 1000);
    held.release([&](unsigned char status, unsigned char data) {
        song_.events.push_back({endTickMs, static_cast<std::uint32_t>(song_.pool.size()), 3});
        song_.pool.insert(song_.pool.end(), {status, data, 0});
    });
}

void putBigEndian32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void Mender::writeFile() {
    std::vector<unsigned char>& out = song_.smf;
    out.clear();
    static const unsigned char kHeader[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, kOutputTicksPerQuarter >> 8, kOutputTicksPerQuarter & 0xFF,
        'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out.assign(std::begin(kHeader), std::end(kHeader));
    const std::size_t trackStart = out.size();
    out.insert(out.end(), {0, 0xFF, 0x51, 3, kOutputMicrosecondsPerQuarter >> 16,
                           (kOutputMicrosecondsPerQuarter >> 8) & 0xFF, kOutputMicrosecondsPerQuarter & 0xFF});
    std::uint32_t tick = 0;
    for (const MidiEvent& event : song_.events) {
        // Every tick is at most 24 h in milliseconds, far below kMaxDelta.
        appendMidiNumber(out, std::min(event.tick - tick, kMaxDelta));
        tick = event.tick;
        const unsigned char* bytes = song_.pool.data() + event.offset;
        if (bytes[0] == 0xF0) {
            out.push_back(0xF0);
            appendMidiNumber(out, event.length - 1);
        }
        out.insert(out.end(), bytes + (bytes[0] == 0xF0), bytes + event.length);
    }
    auto endTick = static_cast<std::uint32_t>((song_.endMicroseconds + 500) / 1000);
    appendMidiNumber(out, std::min(endTick - tick, kMaxDelta));
    out.insert(out.end(), {0xFF, 0x2F, 0});
    std::vector<unsigned char> length;
    putBigEndian32(length, static_cast<std::uint32_t>(out.size() - trackStart));
    std::copy(length.begin(), length.end(), out.begin() + trackStart - 4);
}

}  // namespace

bool mendMidiFile(const unsigned char* data, std::size_t size, MendedSong& song, Error& error) {
    song = MendedSong{};
    if (size > kMaxMidiFileBytes)
        return fail(error, kMciBadFormat, "%zu bytes is more than a MIDI file may hold (%zu)", size, kMaxMidiFileBytes);
    return Mender(song).run(data, size, error);
}

void describeRepairs(std::uint32_t repairs, char* text, std::size_t size) {
    static const struct {
        Repair bit;
        const char* name;
    } kNames[] = {
        {kRepairTruncatedTrack, "truncated track"},
        {kRepairTrackPastEnd, "track length past the end of the file"},
        {kRepairMissingEndOfTrack, "missing end of track"},
        {kRepairMissingTracks, "fewer tracks than the header claims"},
        {kRepairBadEvent, "bytes that are no event (rest of the track cut)"},
        {kRepairDroppedEvent, "events that cannot play left out"},
        {kRepairHeldNote, "notes or pedals still on at a track's end released"},
        {kRepairTooLong, "cut at 24 hours"},
        {kRepairTooManyEvents, "cut after the most events played"},
    };
    if (size == 0) return;
    text[0] = '\0';
    std::size_t used = 0;
    for (const auto& entry : kNames) {
        if ((repairs & entry.bit) == 0) continue;
        int wrote = std::snprintf(text + used, size - used, "%s%s", used == 0 ? "" : ", ", entry.name);
        if (wrote < 0 || static_cast<std::size_t>(wrote) >= size - used) return;
        used += static_cast<std::size_t>(wrote);
    }
    if (used == 0) std::snprintf(text, size, "none");
}

}  // namespace mm::midi
