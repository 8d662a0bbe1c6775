// The MIDI reader and mender, on files built from bytes.
#include "mm/decode/midi/midi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/midi.h"

namespace {

using namespace midi_fixtures;
using mm::midi::MendedSong;

// One played event as these tests compare it: the time the mender gave it and the bytes it sends.
// The expected times below are milliseconds, e.g. 96 ticks at the default 0.5 s quarter come out
// as 500. The defaulted == lets EXPECT_EQ compare whole vectors.
struct Played {
    std::uint32_t tick;
    Bytes message;
    bool operator==(const Played&) const = default;
};

// GoogleTest finds this by argument lookup to print a Played in failure messages; bytes go out in
// hex, and std::dec is restored after each so the next tick prints in decimal.
void PrintTo(const Played& p, std::ostream* os) {
    *os << p.tick << ":";
    for (unsigned char c : p.message) *os << " " << std::hex << static_cast<int>(c) << std::dec;
}

// Events hold only an offset and a length into the song's shared pool; copying each slice out
// makes the comparison about the bytes played, not about how the pool is laid out.
std::vector<Played> played(const MendedSong& song) {
    std::vector<Played> out;
    for (const auto& e : song.events)
        out.push_back({e.tick, Bytes(reinterpret_cast<const char*>(song.pool.data() + e.offset), e.length)});
    return out;
}

// EXPECT rather than ASSERT, so a refused file fails the test with its reason yet still hands back
// whatever the song holds.
MendedSong mend(const Bytes& file, mm::Error& error) {
    MendedSong song;
    EXPECT_TRUE(mm::midi::mendMidiFile(reinterpret_cast<const unsigned char*>(file.data()), file.size(), song, error))
        << error.reason;
    return song;
}

// For callers that do not look at the error; a refusal still fails the test through the overload
// above.
MendedSong mend(const Bytes& file) {
    mm::Error error;
    return mend(file, error);
}

// The mended file is what the player gets: read again, it needs no repair
// and plays the same events at the same times.
void expectCleanRoundTrip(const MendedSong& song) {
    // The mended bytes are read again exactly as a file from disk would be.
    MendedSong again = mend(Bytes(song.smf.begin(), song.smf.end()));
    EXPECT_EQ(again.repairs, 0u);
    // Whatever the source's format and track count, the written file is format 0 with a single
    // track.
    EXPECT_EQ(again.sourceFormat, 0);
    EXPECT_EQ(again.tracksRead, 1);
    EXPECT_EQ(played(again), played(song));
    // The rewritten file keeps times only to the millisecond, so its end is the original end
    // rounded to whole milliseconds: 22244 µs from the 29 fps, 3-tick SMPTE case comes back as
    // 22000.
    EXPECT_EQ(again.endMicroseconds, (song.endMicroseconds + 500) / 1000 * 1000);
}

// Trace: the note-on and the running-status pair 64, 90 play at 0; after 96 ticks (500 ms) the
// tempo becomes 1 s a quarter, so the next 96 ticks take 1000 ms and the note-offs land at 1500.
// The text meta event at 2000 ms is not played, but its delta still counts toward the 2500 ms end.
TEST(MidiFile, TypeZeroFollowsTempoChangesAndRunningStatus) {
    // 96 ticks per quarter: the first quarter at 0.5 s, then 1 s a quarter.
    Bytes events = event(0, noteOn(0, 60)) + event(0, bytes({64, 90})) + event(96, tempo(1000000)) +
                   event(0, bytes({0xC1, 5})) + event(96, noteOff(0, 60)) + event(0, bytes({64, 0})) +
                   event(48, bytes({0xFF, 0x01, 2, 'h', 'i'})) + event(48, endOfTrack());
    MendedSong song = mend(header(0, 1, 96) + track(events));
    EXPECT_EQ(song.repairs, 0u);
    EXPECT_FALSE(song.smpte);
    // Running-status events are played with their status byte restored, 0x90 and 0x80 here.
    EXPECT_EQ(played(song), (std::vector<Played>{{0, noteOn(0, 60)},
                                                 {0, noteOn(0, 64, 90)},
                                                 {500, bytes({0xC1, 5})},
                                                 {1500, noteOff(0, 60)},
                                                 {1500, bytes({0x80, 64, 0})}}));
    EXPECT_EQ(song.endMicroseconds, 2500000u);
    expectCleanRoundTrip(song);
}

TEST(MidiFile, TypeOneMergesTracksInTimeAndPassesSysexAndDrums) {
    // The 5 after F0 is the file's length field and is not played: the played message runs from F0
    // to F7.
    Bytes gmReset = bytes({0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Bytes conductor = event(0, tempo(250000)) + event(480, tempo(500000)) + event(480, endOfTrack());
    Bytes drums = event(0, gmReset) + event(240, noteOn(9, 36)) + event(480, noteOff(9, 36)) + event(0, endOfTrack());
    Bytes melody = event(480, noteOn(1, 72)) + event(240, noteOff(1, 72)) + event(0, endOfTrack());
    // The conductor's tempo governs every track: the first 480 ticks last 250 ms, so the drum at
    // 240 ticks sounds at 125 ms; past 480 each tick is twice as long, so both note-offs at 720
    // ticks land at 500 ms, the earlier track's first.
    MendedSong song = mend(header(1, 3, 480) + track(conductor) + track(drums) + track(melody));
    EXPECT_EQ(song.repairs, 0u);
    EXPECT_EQ(song.tracksRead, 3);
    // 480 ticks at 0.25 s a quarter, then 0.5 s a quarter.
    EXPECT_EQ(played(song), (std::vector<Played>{{0, bytes({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7})},
                                                 {125, noteOn(9, 36)},
                                                 {250, noteOn(1, 72)},
                                                 {500, noteOff(9, 36)},
                                                 {500, noteOff(1, 72)}}));
    EXPECT_EQ(song.endMicroseconds, 750000u);
    expectCleanRoundTrip(song);
}

// Each pattern starts its ticks at the previous one's end and its tempo at the default: 192 ticks
// at 0.25 s a quarter end the first at 500 ms, and the second's 96 ticks then take 500 ms more.
TEST(MidiFile, TypeTwoPlaysTracksOneAfterAnother) {
    // The first pattern doubles the tempo; the second starts at the default again.
    Bytes first =
        event(0, tempo(250000)) + event(0, noteOn(0, 60)) + event(96, noteOff(0, 60)) + event(96, endOfTrack());
    Bytes second = event(0, noteOn(0, 62)) + event(96, noteOff(0, 62)) + event(0, endOfTrack());
    MendedSong song = mend(header(2, 2, 96) + track(first) + track(second));
    EXPECT_EQ(song.repairs, 0u);
    EXPECT_EQ(
        played(song),
        (std::vector<Played>{{0, noteOn(0, 60)}, {250, noteOff(0, 60)}, {500, noteOn(0, 62)}, {1000, noteOff(0, 62)}}));
    EXPECT_EQ(song.endMicroseconds, 1000000u);
    expectCleanRoundTrip(song);
}

TEST(MidiFile, SmpteTimeIsExactAndIgnoresTempo) {
    struct Case {
        int framesPerSecond, ticksPerFrame;
        std::uint32_t ticks;
        std::uint64_t microseconds;
    } cases[] = {
        {25, 40, 1000, 1000000},
        {24, 4, 96, 1000000},
        {30, 80, 1200, 500000},
        // 29.97 drop-frame: 30 frames take 1.001 s.
        {29, 100, 3000, 1001000},
        {29, 3, 1, 11122},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.framesPerSecond << " fps, " << c.ticksPerFrame << " ticks");
        // The tempo event would change timing under a metrical division; under SMPTE it must have
        // no effect. Two spans of c.ticks make the end exactly twice one span.
        Bytes events = event(0, noteOn(0, 60)) + event(0, tempo(100000)) + event(c.ticks, noteOff(0, 60)) +
                       event(c.ticks, endOfTrack());
        // The high byte is the two's-complement of -fps (256 - 25 is 0xE7) and the low byte the
        // ticks per frame; a tick lasts 1 / (fps × ticks per frame) s, so 25 × 40 gives 1 ms.
        int division = (256 - c.framesPerSecond) << 8 | c.ticksPerFrame;
        MendedSong song = mend(header(0, 1, division) + track(events));
        EXPECT_TRUE(song.smpte);
        // ASSERT stops the case before events[1] is read out of range.
        ASSERT_EQ(song.events.size(), 2u);
        // The played time is the microseconds rounded to the nearest millisecond: 11122 µs for one
        // tick at 3 ticks a 29.97 fps frame becomes 11.
        EXPECT_EQ(song.events[1].tick, (c.microseconds + 500) / 1000);
        EXPECT_EQ(song.endMicroseconds, 2 * c.microseconds);
        expectCleanRoundTrip(song);
    }
}

TEST(MidiFile, RmidIsUnwrapped) {
    // Running status makes the first file's size odd, so a pad byte follows it.
    for (Bytes smf :
         {header(0, 1, 96) + track(event(0, noteOn(0, 60)) + event(96, bytes({60, 0})) + event(0, endOfTrack())),
          header(0, 1, 96) + track(event(0, noteOn(0, 60)) + event(96, noteOff(0, 60)) + event(0, endOfTrack()))}) {
        SCOPED_TRACE(smf.size() % 2 ? "odd size" : "even size");
        MendedSong plain = mend(smf);
        // The wrapper puts a 3-byte chunk and its pad before the data chunk, so unwrapping must
        // keep RIFF's even alignment there and, for the odd-size file, after the data.
        MendedSong wrapped = mend(rmid(smf));
        EXPECT_EQ(wrapped.smf, plain.smf);
        EXPECT_EQ(wrapped.repairs, plain.repairs);
    }
    mm::Error error;
    MendedSong song;
    // A RIFF RMID form whose only chunk is an empty DISP, so there is no SMF to find; the RIFF
    // size 12 covers the form type and the DISP chunk's eight header bytes.
    Bytes noData = Bytes("RIFF", 4) + le32(12) + Bytes("RMID", 4) + Bytes("DISP", 4) + le32(0);
    EXPECT_FALSE(
        mm::midi::mendMidiFile(reinterpret_cast<const unsigned char*>(noData.data()), noData.size(), song, error));
    EXPECT_EQ(error.code, kMciBadFormat);
}

TEST(MidiFile, DamagedFilesAreMendedToTheirValidPart) {
    using namespace mm::midi;
    const Bytes note = event(0, noteOn(0, 60)) + event(96, noteOff(0, 60));
    // Dropping the last 5 bytes removes the end-of-track event with its delta and the note-off's
    // last byte, so the mender releases the held note at time 0: the cut note-off's 96-tick delta
    // is not counted.
    const Bytes full = header(0, 1, 96) + track(note + event(96, endOfTrack()));
    // repairs must equal the exact set of flags. A bad event, such as a data byte with no running
    // status or a 0xF8 clock byte, ends the track there without counting its delta, so nothing
    // after it plays; dropped events are skipped and reading goes on. A cut chunk header like
    // "MTr" counts as missing tracks, not as a bad format.
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t repairs;
        std::vector<Played> events;
        std::uint64_t endMicroseconds;
    } cases[] = {
        {"truncated inside an event: the cut event's delta does not count",
         full.substr(0, full.size() - 5),
         kRepairTruncatedTrack | kRepairMissingEndOfTrack | kRepairHeldNote | kRepairTrackPastEnd,
         {{0, noteOn(0, 60)}, {0, noteOff(0, 60)}},
         0},
        {"no event but one cut short after the longest delta",
         header(0, 1, 96) + track(event(0x0FFFFFFF, bytes({0x90}))),
         kRepairTruncatedTrack | kRepairMissingEndOfTrack,
         {},
         0},
        {"a delta cut short",
         header(0, 1, 96) + track(note + bytes({0xFF, 0xFF})),
         kRepairTruncatedTrack | kRepairMissingEndOfTrack,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"a meta event cut short after a long delta",
         header(0, 1, 96) + track(note + event(0x0FFFFFFF, bytes({0xFF, 0x51, 3, 7}))),
         kRepairTruncatedTrack | kRepairMissingEndOfTrack,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"a sysex cut short after a long delta",
         header(0, 1, 96) + track(note + event(0x0FFFFFFF, bytes({0xF0, 5, 0x43}))),
         kRepairTruncatedTrack | kRepairMissingEndOfTrack,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"track length past the end",
         header(0, 1, 96) + bigEndian(0x4D54726B, 4) + bigEndian(1000, 4) + note,
         kRepairTrackPastEnd | kRepairMissingEndOfTrack,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"missing end of track",
         header(0, 1, 96) + track(note + event(96, bytes({0xB0, 7, 100}))),
         kRepairMissingEndOfTrack,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}, {1000, bytes({0xB0, 7, 100})}},
         1000000},
        {"header claims more tracks",
         header(1, 4, 96) + track(note + event(0, endOfTrack())),
         kRepairMissingTracks,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"track cut inside a later chunk header",
         header(1, 2, 96) + track(note + event(0, endOfTrack())) + "MTr",
         kRepairMissingTracks,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"note and pedal held at the end",
         header(0, 1, 96) +
             track(event(0, bytes({0xB3, 64, 127})) + event(0, noteOn(3, 50)) + event(192, endOfTrack())),
         kRepairHeldNote,
         {{0, bytes({0xB3, 64, 127})}, {0, noteOn(3, 50)}, {1000, bytes({0xB3, 64, 0})}, {1000, noteOff(3, 50)}},
         1000000},
        {"data byte without a running status",
         header(0, 1, 96) + track(event(5, bytes({60, 100})) + note),
         kRepairBadEvent | kRepairMissingEndOfTrack,
         {},
         0},
        {"a live cable's clock in a track",
         header(0, 1, 96) + track(note + event(10, bytes({0xF8})) + event(10, noteOn(0, 1))),
         kRepairBadEvent | kRepairMissingEndOfTrack,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"unplayable events left out",
         header(0, 1, 96) + track(event(0, bytes({0xFF, 0x51, 2, 1, 2})) + event(0, bytes({0xF0, 2, 0x43, 0x10})) +
                                  event(0, bytes({0xF7, 1, 0xFA})) + note + event(0, endOfTrack())),
         kRepairDroppedEvent,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
        {"unknown chunk skipped",
         header(0, 1, 96) + chunk("XFIH", "abc") + track(note + event(0, endOfTrack())),
         0,
         {{0, noteOn(0, 60)}, {500, noteOff(0, 60)}},
         500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MendedSong song = mend(c.file);
        EXPECT_EQ(song.repairs, c.repairs);
        EXPECT_EQ(played(song), c.events);
        EXPECT_EQ(song.endMicroseconds, c.endMicroseconds);
        expectCleanRoundTrip(song);
    }
}

TEST(MidiFile, SongsPastTheLongestPlayedAreCut) {
    // One tick per 16.7 s quarter: 2^28 ticks would last 140 years.
    Bytes events = event(0, noteOn(0, 60)) + event(0x0FFFFFFF, noteOff(0, 60)) + event(0, endOfTrack());
    // The tempo comes before the long delta so that it governs it: one tick a quarter at 0xFFFFFF
    // µs is about 16.78 s a tick.
    MendedSong song = mend(header(0, 1, 1) + track(event(0, tempo(0xFFFFFF)) + events));
    EXPECT_TRUE(song.repairs & mm::midi::kRepairTooLong);
    // The released note's time below, 86400000 ms or 24 hours, is where this cap put the end.
    EXPECT_EQ(song.endMicroseconds, mm::midi::kMaxSongMicroseconds);
    // The note the cut leaves on is let go where the song now ends.
    EXPECT_EQ(played(song), (std::vector<Played>{{0, noteOn(0, 60)}, {86400000, noteOff(0, 60)}}));
    expectCleanRoundTrip(song);
}

TEST(MidiFile, SongsOfMoreEventsThanPlayedAreCutAtTheCap) {
    using mm::midi::kMaxEvents;
    // Two tracks of running-status controllers, together past the cap by
    // 1000, the first holding a note that the cut leaves on.
    const std::size_t perTrack = kMaxEvents / 2 + 500;
    Bytes first = event(0, noteOn(0, 60)) + event(0, bytes({0xB0, 7, 64}));
    Bytes second = event(0, bytes({0xB1, 7, 64}));
    for (std::size_t i = 2; i < perTrack; ++i) first += event(1, bytes({7, 64}));
    for (std::size_t i = 1; i < perTrack; ++i) second += event(1, bytes({7, 64}));
    MendedSong song = mend(header(1, 2, 96) + track(first) + track(second));
    EXPECT_TRUE(song.repairs & mm::midi::kRepairTooManyEvents);
    EXPECT_TRUE(song.repairs & mm::midi::kRepairHeldNote);
    // The cap counts the note-off the first track's end gives its held note;
    // every event read is played, and the second track stops at the cap.
    ASSERT_EQ(song.events.size(), kMaxEvents);
    // Only the second track's events start with 0xB1; everything else, including the first track's
    // expanded 0xB0 controllers and its added note-off, counts as the first. The counts show the
    // cap filled track by track: all perTrack + 1 of the first, the rest from the second.
    std::size_t firstTrack = 0, secondTrack = 0;
    for (const auto& e : song.events) (song.pool[e.offset] == 0xB1 ? secondTrack : firstTrack)++;
    EXPECT_EQ(firstTrack, perTrack + 1);
    EXPECT_EQ(secondTrack, kMaxEvents - perTrack - 1);
}

TEST(MidiFile, OneMillisecondPlaysAtMostAThousandEventsButEveryNoteOff) {
    // 1500 note-ons in the first millisecond, then their note-offs in the next.
    Bytes events;
    for (int i = 0; i < 1500; ++i) events += event(0, noteOn(i % 16, i % 128));
    events += event(1, noteOff(0, 0));
    for (int i = 1; i < 1500; ++i) events += event(0, noteOff(i % 16, i % 128));
    // Another 1500 events in one millisecond, the note-offs last.
    for (int i = 0; i < 1500; ++i) events += event(0, noteOn(i % 16, i % 128));
    for (int i = 0; i < 1500; ++i) events += event(0, noteOff(i % 16, i % 128));
    // With 1000 ticks a quarter at the default 0.5 s quarter a tick is 500 µs, which rounds to
    // millisecond 1; so millisecond 0 holds 1500 note-ons and millisecond 1 holds 1500 note-offs,
    // 1500 note-ons and 1500 more note-offs.
    MendedSong song = mend(header(0, 1, 1000) + track(events + event(0, endOfTrack())));
    EXPECT_TRUE(song.repairs & mm::midi::kRepairTooManyEvents);
    std::size_t onsAtFirst = 0, offsAtSecond = 0, onsAtSecond = 0;
    for (const auto& e : song.events) {
        // Every message here carries its own status byte, so the high nibble alone tells a note-on
        // on any channel.
        bool on = (song.pool[e.offset] & 0xF0) == 0x90;
        if (e.tick == 0) onsAtFirst += on;
        if (e.tick == 1) (on ? onsAtSecond : offsAtSecond)++;
    }
    // Millisecond 0 keeps 1000 of its note-ons. In millisecond 1 the first 1500 note-offs already
    // pass 1000, so none of the 1500 note-ons fit, yet all 3000 note-offs play.
    EXPECT_EQ(onsAtFirst, 1000u);
    EXPECT_EQ(offsAtSecond, 3000u);
    EXPECT_EQ(onsAtSecond, 0u);
}

TEST(MidiFile, RefusesWhatIsNoPlayableMidiFile) {
    const Bytes oneTrack = track(event(0, endOfTrack()));
    // A file with no track at all, or only unknown chunks, gives kMciNoSound rather than
    // kMciBadFormat. A later chunk whose full 8-byte header has a wrong id is a bad format, unlike
    // the 3 bytes "MTr" that the mender counts as missing tracks.
    struct Case {
        const char* name;
        Bytes file;
        MciError code;
    } cases[] = {
        {"empty", "", kMciBadFormat},
        {"header cut short", header(0, 1, 96).substr(0, 12), kMciBadFormat},
        {"header length below 6", chunk("MThd", bytes({0, 0, 0, 1})) + oneTrack, kMciBadFormat},
        {"format 3", header(3, 1, 96) + oneTrack, kMciBadFormat},
        {"division 0", header(0, 1, 0) + oneTrack, kMciBadFormat},
        {"SMPTE at 23 fps", header(0, 1, (256 - 23) << 8 | 10) + oneTrack, kMciBadFormat},
        {"SMPTE with 0 ticks a frame", header(0, 1, (256 - 25) << 8) + oneTrack, kMciBadFormat},
        {"garbage where the first track should be", header(0, 1, 96) + bytes({0, 1, 2, 3, 0, 0, 0, 1, 9}),
         kMciBadFormat},
        {"garbage where a later track should be",
         header(1, 2, 96) + oneTrack + bytes({0x4D, 0x54, 0x72, 0xEB, 0, 0, 0, 0}), kMciBadFormat},
        {"no track at all", header(1, 0, 96), kMciNoSound},
        {"only other chunks", header(1, 1, 96) + chunk("XFIH", "x"), kMciNoSound},
    };
    // Sizes past what the pool's 32-bit offsets hold are refused before a byte is read.
    {
        // The buffer is far shorter than the size given, so the call has to reject on the size
        // alone; the reason's wording is matched as well as the code.
        const Bytes small = header(0, 1, 96) + oneTrack;
        MendedSong song;
        mm::Error error;
        EXPECT_FALSE(mm::midi::mendMidiFile(reinterpret_cast<const unsigned char*>(small.data()),
                                            mm::midi::kMaxMidiFileBytes + 1, song, error));
        EXPECT_EQ(error.code, kMciBadFormat);
        EXPECT_NE(std::string(error.reason).find("more than a MIDI file may hold"), std::string::npos) << error.reason;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MendedSong song;
        mm::Error error;
        EXPECT_FALSE(
            mm::midi::mendMidiFile(reinterpret_cast<const unsigned char*>(c.file.data()), c.file.size(), song, error));
        EXPECT_EQ(error.code, c.code) << error.reason;
        // Every refusal must carry a non-empty reason, not only the size one.
        EXPECT_STRNE(error.reason, "");
    }
}

}  // namespace
