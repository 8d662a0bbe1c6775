// The games' MIDI kinds: what each converter makes of the events of its
// format (read back by the MIDI decoder's own reader, on its millisecond
// grid), what it does with damaged and hostile files, and the songs played
// through the program, at their length and their notes' pitch.
#include "tests/fixtures/gamemidi.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mm/decode/gamemidi/convert.h"
#include "mm/decode/gamemidi/sequence.h"
#include "mm/decode/midi/midi_file.h"
#include "tests/fixtures/midi.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace gamemidi_fixtures;
using mm::gamemidi::ConvertedSong;
using mm::gamemidi::convertGameMidi;

// A message of the converted song: its time in milliseconds and its bytes.
struct Message {
    std::uint32_t ms;
    Bytes bytes;
    bool operator==(const Message& other) const { return ms == other.ms && bytes == other.bytes; }
};

std::ostream& operator<<(std::ostream& out, const Message& message) {
    out << message.ms << " ms:";
    for (unsigned char b : message.bytes) out << ' ' << std::hex << static_cast<int>(b) << std::dec;
    return out;
}

struct Converted {
    ConvertedSong song;
    mm::midi::MendedSong mended;
    std::vector<Message> messages;
};

// Converts `file`, which must convert, and reads the result back as the
// MIDI decoder does, which must need no mending.
Converted convert(const Bytes& file) {
    Converted result;
    mm::Error error;
    auto data = reinterpret_cast<const unsigned char*>(file.data());
    EXPECT_TRUE(convertGameMidi(data, file.size(), result.song, error)) << error.reason;
    EXPECT_TRUE(mm::midi::mendMidiFile(result.song.smf.data(), result.song.smf.size(), result.mended, error))
        << error.reason;
    for (const mm::midi::MidiEvent& event : result.mended.events)
        result.messages.push_back(
            {event.tick, Bytes(reinterpret_cast<const char*>(result.mended.pool.data()) + event.offset, event.length)});
    return result;
}

TEST(GameMidiConvert, MusEventsBecomeMidiMessagesAt140Hz) {
    // Delays of 35 ticks are a quarter of a second.
    Bytes score = musController(0, 0, 73) + musController(0, 3, 200) + musPlay(0, 72, 100, 70) + musRelease(0, 72) +
                  musPlay(0, 76, -1, 35) + musPlay(15, 38, 90) + musPitchWheel(9, 255) + musSystem(0, 11, 35) +
                  musController(10, 8, 127) + musMeasureEnd(140) + musScoreEnd() + musPlay(0, 60);
    Converted c = convert(mus(score));
    const std::vector<Message> expected = {
        {0, bytes({0xB0, 7, 127})},        // a channel's first message: full volume
        {0, bytes({0xC0, 73})},            // controller 0: the instrument
        {0, bytes({0xB0, 7, 127})},        // volume 200, cut to 127
        {0, bytes({0x90, 72, 100})},       //
        {500, bytes({0x80, 72, 0})},       //
        {500, bytes({0x90, 76, 100})},     // the channel's last volume
        {750, bytes({0xB9, 7, 127})},      // MUS channel 15: percussion
        {750, bytes({0x99, 38, 90})},      //
        {750, bytes({0xBA, 7, 127})},      // MUS channel 9 moves up to 10
        {750, bytes({0xEA, 0x40, 0x7F})},  // 255 is the wheel's top
        {750, bytes({0xB0, 123, 0})},      // system event 11: all notes off
        {1000, bytes({0xBB, 7, 127})},     //
        {1000, bytes({0xBB, 64, 127})},    // controller 8: sustain
        {2000, bytes({0x89, 38, 0})},      // held to the end: the MIDI reader lets go
        {2000, bytes({0xBB, 64, 0})},      //
    };
    EXPECT_EQ(c.messages, expected);
    // The last delay counts; nothing after the end of the score does.
    EXPECT_EQ(c.mended.endMicroseconds, 2000000u);
    EXPECT_EQ(c.song.ticksPerSecond, 140u);
    EXPECT_FALSE(c.song.truncated || c.song.broken || c.song.cut);
}

TEST(GameMidiConvert, XmiNotesEndAfterTheirDurationAt120HzAndOnlyTheFirstSequencePlays) {
    // 60 ticks are half a second.
    Bytes first = bytes({0xB0, 7, 100}) + bytes({0xB0, 116, 0}) + bytes({0xC0, 73}) + xmiNote(0, 72, 100, 60) +
                  xmiInterval(60) + xmiNote(0, 72, 90, 30) + xmiNote(1, 60, 80, 0) +
                  bytes({0xFF, 0x51, 3, 0x07, 0xA1, 0x20}) + xmiInterval(180) + xmiEndOfTrack() +
                  xmiNote(2, 50, 50, 10);
    Bytes second = xmiNote(5, 60, 100, 60) + xmiInterval(120) + xmiEndOfTrack();
    Converted c = convert(xmi({xmiSequence(first), xmiSequence(second)}));
    const std::vector<Message> expected = {
        {0, bytes({0xB0, 7, 100})},    // the loop controller (116) is the driver's own: left out
        {0, bytes({0xC0, 73})},        //
        {0, bytes({0x90, 72, 100})},   //
        {500, bytes({0x80, 72, 0})},   // the note ends before the same key starts again
        {500, bytes({0x90, 72, 90})},  //
        {500, bytes({0x91, 60, 80})},  // a note of no duration ends after it starts
        {500, bytes({0x81, 60, 0})},   //
        {750, bytes({0x80, 72, 0})},   //
    };
    EXPECT_EQ(c.messages, expected);
    // The tempo event changes nothing: 240 ticks are 2 s.
    EXPECT_EQ(c.mended.endMicroseconds, 2000000u);
    EXPECT_EQ(c.song.ticksPerSecond, 120u);
    EXPECT_FALSE(c.song.truncated || c.song.broken || c.song.cut);

    // A note outlasting the events makes the song last until it ends; the
    // sequence may stand alone, without the directory.
    Converted alone = convert(xmiSequence(xmiNote(0, 60, 100, 240) + xmiInterval(12) + xmiEndOfTrack()));
    EXPECT_EQ(alone.messages.back(), (Message{2000, bytes({0x80, 60, 0})}));
    EXPECT_EQ(alone.mended.endMicroseconds, 2000000u);
}

TEST(GameMidiConvert, HmpTracksMergeAtTheHeadersTickRate) {
    using midi_fixtures::endOfTrack;
    Bytes conductor = hmpEvent(0, endOfTrack());
    // 200 ticks at 100 a second are 2 s, written in two HMI groups.
    Bytes melody = hmpEvent(0, bytes({0xC0, 73})) + hmpEvent(0, bytes({0x90, 72, 100})) + hmpEvent(50, bytes({72, 0})) +
                   hmpEvent(200, bytes({0xFF, 0x51, 3, 0x07, 0xA1, 0x20})) + hmpEvent(0, bytes({0x90, 76, 90})) +
                   hmpEvent(50, bytes({0x80, 76, 0})) + hmpEvent(0, endOfTrack()) + hmpEvent(0, bytes({0x90, 1, 1}));
    Bytes drums = hmpEvent(75, bytes({0x99, 38, 100})) + hmpEvent(25, bytes({0x89, 38, 0})) + hmpEvent(0, endOfTrack());
    for (bool of1995 : {false, true}) {
        SCOPED_TRACE(of1995 ? "the version of 1995" : "the first version");
        Bytes file = hmp({conductor, melody, drums}, 100);
        if (of1995)
            file = file.substr(0, 8) + "013195" + file.substr(14, 0x308 - 14) + Bytes(0x80, '\0') + file.substr(0x308);
        Converted c = convert(file);
        const std::vector<Message> expected = {
            {0, bytes({0xC0, 73})},        {0, bytes({0x90, 72, 100})},  {500, bytes({0x90, 72, 0})},
            {750, bytes({0x99, 38, 100})}, {1000, bytes({0x89, 38, 0})}, {2500, bytes({0x90, 76, 90})},
            {3000, bytes({0x80, 76, 0})},
        };
        EXPECT_EQ(c.messages, expected);
        EXPECT_EQ(c.mended.endMicroseconds, 3000000u);
        EXPECT_FALSE(c.song.truncated || c.song.broken || c.song.cut);
    }
    // A rate the header does not give is 120 a second.
    EXPECT_EQ(convert(hmp({melody}, 0)).song.ticksPerSecond, 120u);
    EXPECT_EQ(convert(hmp({melody}, 5000)).song.ticksPerSecond, 120u);
}

TEST(GameMidiConvert, HmiNotesEndAfterTheirDurationAndItsOwnEventsAreLeftOut) {
    using fixtures::midiNumber;
    using midi_fixtures::endOfTrack;
    // 50 ticks at 100 a second are half a second; running status holds
    // across HMI's own events, each of its own length.
    Bytes melody = midiNumber(0) + bytes({0x90, 72, 100}) + midiNumber(50) +          // 0 s, for 0.5 s
                   midiNumber(0) + bytes({0xFE, 0x10, 1, 2, 3}) + Bytes(7, '\x11') +  //
                   midiNumber(50) + bytes({0xFE, 0x13}) + Bytes(6, '\x22') +          // 0.5 s
                   midiNumber(0) + bytes({76, 90}) + midiNumber(0) +                  // no duration
                   midiNumber(25) + bytes({0xFE, 0x15}) + Bytes(6, '\x33') +          // 0.75 s
                   midiNumber(25) + bytes({0x80, 76, 0}) +                            // 1 s
                   midiNumber(100) + endOfTrack();                                    // 2 s
    Bytes drums = midiNumber(75) + bytes({0x99, 38, 100}) + midiNumber(25) + midiNumber(0) + endOfTrack();
    Converted c = convert(hmi({melody, drums}, 100));
    const std::vector<Message> expected = {
        {0, bytes({0x90, 72, 100})},  {500, bytes({0x80, 72, 0})},   {500, bytes({0x90, 76, 90})},
        {500, bytes({0x80, 76, 0})},  {750, bytes({0x99, 38, 100})}, {1000, bytes({0x80, 76, 0})},
        {1000, bytes({0x89, 38, 0})},
    };
    EXPECT_EQ(c.messages, expected);
    EXPECT_EQ(c.mended.endMicroseconds, 2000000u);
    EXPECT_FALSE(c.song.truncated || c.song.broken || c.song.cut);
    // An event of its own of a type whose length is unknown ends the track there.
    Converted cut = convert(hmi({midiNumber(0) + bytes({0x90, 60, 100}) + midiNumber(10) + midiNumber(5) +
                                 bytes({0xFE, 0x20, 1}) + midiNumber(0) + bytes({0x90, 62, 100, 10})}));
    EXPECT_TRUE(cut.song.broken);
    EXPECT_EQ(cut.messages.size(), 2u);
}

bool converts(const Bytes& file, ConvertedSong& song, mm::Error& error) {
    return convertGameMidi(reinterpret_cast<const unsigned char*>(file.data()), file.size(), song, error);
}

// Every cut of a file converts to what it holds, or is refused as a file
// of its kind holding no music; what converts the MIDI reader takes whole.
TEST(GameMidiConvert, TruncatedFilesPlayWhatTheyHold) {
    for (const Bytes& whole : {musSong(), xmiSong(), hmpSong(), hmiSong()}) {
        Converted full = convert(whole);
        SCOPED_TRACE(mm::gamemidi::kindName(full.song.kind));
        int played = 0;
        for (std::size_t size = 16; size < whole.size(); ++size) {
            ConvertedSong song;
            mm::Error error;
            if (!converts(whole.substr(0, size), song, error)) {
                EXPECT_TRUE(error.code == kMciNoSound || error.code == kMciBadFormat) << size << ": " << error.reason;
                continue;
            }
            ++played;
            EXPECT_LE(song.endTick, full.song.endTick) << size;
            mm::midi::MendedSong mended;
            ASSERT_TRUE(mm::midi::mendMidiFile(song.smf.data(), song.smf.size(), mended, error)) << size;
            EXPECT_EQ(mended.repairs & ~std::uint32_t{mm::midi::kRepairHeldNote}, 0u) << size;
        }
        EXPECT_GT(played, 5);
    }
}

Bytes repeated(const Bytes& bytes, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) all += bytes;
    return all;
}

// Files that claim far more than they hold or would play for weeks: each
// converts to a song within the 24 hours, in bytes in proportion to the file.
TEST(GameMidiConvert, HostileFilesEndWithinTheLongestSongInProportionToTheFile) {
    struct Case {
        const char* what;
        Bytes file;
        double seconds;  // how long the song lasts
        bool truncated, cut;
    };
    const std::uint32_t kHuge = 0xFFFFFFFF;
    Bytes hmpOne = hmp({hmpEvent(0, bytes({0x90, 60, 100})) + hmpEvent(120, bytes({0x80, 60, 0}))});
    const Case cases[] = {
        {"MUS delays of weeks", musForWeeks(), 24 * 3600, false, true},
        {"a MUS delay that never ends", mus(Bytes(1, '\x90') + bytes({60 | 0x80, 100}) + Bytes(100000, '\xFF')), 0,
         true, false},
        {"a MUS of notes never released and no end", mus(repeated(musPlay(1, 60, 100), 400000)), 0, true, false},
        {"an XMI note lasting weeks", xmiForWeeks(), 24 * 3600, false, true},
        {"an XMI whose sizes claim 4 GiB",
         "FORM" + be32(kHuge) + "XMID" + "EVNT" + be32(kHuge) + xmiNote(0, 60, 100, 120) + xmiInterval(240), 2, true,
         false},
        {"an XMI of intervals adding up to weeks", xmiSequence(xmiNote(0, 60, 100, 1) + Bytes(2000000, '\x7F')),
         24 * 3600, false, true},
        {"an HMP claiming 32 tracks and holding one", hmpOne.substr(0, 0x30) + le32(32) + hmpOne.substr(0x34), 1, true,
         false},
        {"an HMP track claiming 4 GiB", hmpOne.substr(0, 0x30c) + le32(kHuge) + hmpOne.substr(0x310), 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConvertedSong song;
        mm::Error error;
        ASSERT_TRUE(converts(c.file, song, error)) << error.reason;
        EXPECT_EQ(song.endTick, static_cast<std::uint64_t>(c.seconds * song.ticksPerSecond));
        EXPECT_EQ(song.truncated, c.truncated);
        EXPECT_EQ(song.cut, c.cut);
        EXPECT_LE(song.smf.size(), 10 * c.file.size() + 64 * 1024);
    }
}

TEST(GameMidiConvert, FilesWithoutMusicAreRefused) {
    struct Case {
        const char* what;
        Bytes file;
        MciError code;
    };
    const Case cases[] = {
        {"a MUS score starting past the end", mus("").substr(0, 16), kMciNoSound},
        {"a MUS score ending at once", mus(musScoreEnd()), kMciNoSound},
        {"an XMI directory without sequences", xmi({}), kMciBadFormat},
        {"an XMI sequence without events", iffChunk("FORM", "XMID" + iffChunk("TIMB", le16(0))), kMciBadFormat},
        {"an HMP of its header only", hmp({""}).substr(0, 0x40), kMciBadFormat},
        {"an HMP whose track is not an event", hmp({bytes({0x80, 0x40})}), kMciNoSound},
        {"an HMI whose table of tracks lies past the end", hmi({""}).substr(0, 0x172), kMciBadFormat},
        {"an HMI whose track is no track",
         [] {
             Bytes file = hmi({bytes({0, 0x90, 60, 100, 10})});
             file[0x176] = 'X';  // the first track's magic
             return file;
         }(),
         kMciNoSound},
        {"none of the kinds", Bytes("MThd\0\0\0\x06", 8), kMciBadFormat},
    };
    for (const Case& c : cases) {
        ConvertedSong song;
        mm::Error error;
        EXPECT_FALSE(converts(c.file, song, error)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what << ": " << error.reason;
    }
}

constexpr double kRate = 44100;

// The power of `frequency` in the left channel between two times (Goertzel).
double power(const std::vector<float>& samples, double frequency, double from, double to) {
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / kRate);
    double previous = 0, beforeThat = 0;
    for (auto i = static_cast<std::size_t>(from * kRate); i < static_cast<std::size_t>(to * kRate); ++i) {
        double current = samples.at(2 * i) + coefficient * previous - beforeThat;
        beforeThat = previous;
        previous = current;
    }
    return previous * previous + beforeThat * beforeThat - coefficient * previous * beforeThat;
}

double keyFrequency(int key) { return 440 * std::pow(2.0, (key - 69) / 12.0); }

// Plays `file` through the program into a WAV file and reads it back.
std::vector<float> play(const testing_support::TempDir& dir, const Bytes& file, const std::string& name) {
    std::string input = dir.file(name), output = dir.file(name + ".wav");
    testing_support::writeFile(input, file);
    auto run = testing_support::runProgram(
        VELTO_PROGRAM, {input},
        {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE=", std::string("VELTO_SOUNDFONT=") + testing_support::kSoundFont});
    EXPECT_EQ(run.exitStatus, 2) << name;
    EXPECT_EQ(run.standardOutput, "") << name;
    EXPECT_EQ(run.standardError, "") << name;
    return testing_support::readSoundFile(output);
}

// Each kind's song plays through the program exactly as the Standard MIDI
// File written by hand with the same messages (percussion on MIDI channel
// 10, the notes ending where they should), to its end at 2 s, its notes at
// their pitch.
TEST(GameMidiPlayback, EachKindPlaysAsItsMidiFileAtItsPitchToItsEnd) {
    using namespace midi_fixtures;
    const Bytes sysex = bytes({0xF0, 3, 0x7E, 0x7F, 0xF7});
    const Bytes xmiAsMidi =
        header(0, 1, 60) +
        track(event(0, bytes({0xC0, 73})) + event(0, noteOn(0, 72, 100)) + event(60, noteOff(0, 72)) +
              event(0, noteOn(0, 76, 100)) + event(60, noteOff(0, 76)) + event(0, noteOn(9, 38, 110)) +
              event(0, sysex) + event(30, noteOff(9, 38)) + event(90, endOfTrack()));
    const Bytes fullVolume = bytes({0xB0, 7, 127}), drumsFullVolume = bytes({0xB9, 7, 127});
    const Bytes musAsMidi =
        header(0, 1, 70) + track(event(0, fullVolume) + event(0, bytes({0xC0, 73})) + event(0, noteOn(0, 72, 100)) +
                                 event(70, noteOff(0, 72)) + event(0, noteOn(0, 76, 100)) + event(70, noteOff(0, 76)) +
                                 event(0, drumsFullVolume) + event(0, noteOn(9, 38, 110)) + event(35, noteOff(9, 38)) +
                                 event(105, endOfTrack()));
    struct Case {
        const char* name;
        Bytes file, asMidi;
    };
    const Case cases[] = {
        {"doom song.lmp", musSong(), musAsMidi},
        {"miles song.mid", xmiSong(), xmiAsMidi},
        {"hmi song.xmi", hmpSong(), xmiAsMidi},
        {"hmi song.hmp", hmiSong(), xmiAsMidi},
    };
    testing_support::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> played = play(dir, c.file, c.name), expected = play(dir, c.asMidi, "as.mid");
        ASSERT_FALSE(played.empty());
        EXPECT_TRUE(played == expected);
        // The song ends at 2 s, within the synthesiser's block.
        EXPECT_NEAR(static_cast<double>(played.size() / 2), 2 * kRate, 64);
        for (auto [key, from] : {std::pair{72, 0.1}, std::pair{76, 0.6}}) {
            double note = power(played, keyFrequency(key), from, from + 0.35);
            EXPECT_GT(note, 10 * power(played, keyFrequency(key - 1), from, from + 0.35)) << key;
            EXPECT_GT(note, 10 * power(played, keyFrequency(key + 1), from, from + 0.35)) << key;
        }
    }
}

}  // namespace
