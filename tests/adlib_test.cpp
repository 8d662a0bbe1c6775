// AdLib music: which files are taken for it, how they are mended before
// libadplug reads them, and what the program plays from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mm/decode/adlib/adlib_decoder.h"
#include "mm/decode/adlib/adlib_mend.h"
#include "mm/decode/recognition.h"
#include "tests/adlib_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace adlib_fixtures;
using testing_support::runProgram;
using testing_support::TempDir;

// The rate the program's WAV output must have; samples are interleaved stereo, so second s starts
// at index s * kRate * 2.
constexpr int kRate = 48000;
// Silence: below -70 dBFS. A CMF song's rests hold a few steps of 16-bit
// sound from the chip, never a note.
constexpr double kSilence = 3.2e-4;

// The kind the layer's table of recognisers gives `bytes`, or "" for none.
std::string recognisedKind(const Bytes& bytes) {
    mm::MemorySource source(bytes.data(), bytes.size());
    mm::Error error;
    // A null row means no recogniser took the bytes; the error it may carry is not looked at.
    const mm::DecoderRow* row = mm::recogniseFile(source, error);
    return row != nullptr ? row->kind : "";
}

// Whole fixtures must be recognised as their kind, and each damaged header, cut file or near-miss
// signature must be taken by no recogniser at all.
TEST(AdlibRecognise, SignaturesAndTraps) {
    struct Case {
        Bytes head;
        std::string kind;
        const char* what;
    };
    const Bytes cmfFile = cmfSong({});
    const Bytes dro1File = dro1(droSong()), dro2File = dro2(droSong());
    Bytes cmfVersion10 = cmfFile;
    // Byte 4 is the minor version: the fixture writes 1 then 1.
    cmfVersion10[4] = 0;  // version 1.0
    Bytes cmfVersion12 = cmfFile;
    cmfVersion12[4] = 2;
    Bytes cmfMusicPastEnd = cmfFile;
    // Bytes 8-9 hold the music offset (88); 0xF0 there gives 240, beyond the whole file.
    cmfMusicPastEnd[8] = static_cast<char>(0xF0);
    Bytes cmfNoTickRate = cmfFile;
    // Bytes 12-13 are the ticks per second, after the ticks per quarter at 10-11.
    cmfNoTickRate[12] = cmfNoTickRate[13] = 0;
    Bytes dro3 = dro2File;
    // Bytes 8-9 of a DRO 2 header hold the version (2).
    dro3[8] = 3;
    const Case cases[] = {
        {cmfFile, "Creative music", "CMF 1.1"},
        {cmfVersion10, "Creative music", "CMF 1.0"},
        {dro1File, "DOSBox OPL capture", "DRO 1"},
        {dro2File, "DOSBox OPL capture", "DRO 2"},
        {radLoopingSong(), "Reality AdLib Tracker song", "RAD 1"},
        {radLoopingSongVersion2(), "Reality AdLib Tracker song", "RAD 2"},
        {raw(droSong()), "RdosPlay OPL capture", "RAW"},
        {xsmSong(), "eXtra Simple Music song", "XSM"},
        {Bytes("ofTAZ!\0\0", 8), "", "XSM of no rows"},
        {Bytes("ofTAZ!\x81\x0c", 8), "", "XSM of 3201 rows"},
        {"CTMF", "", "CMF signature alone"},
        {cmfFile.substr(0, 39), "", "CMF header one byte short"},
        {cmfVersion12, "", "CMF version 1.2"},
        {cmfMusicPastEnd, "", "CMF music offset past the end"},
        {cmfNoTickRate, "", "CMF with no tick rate"},
        {"DBRAWOPL", "", "DRO signature alone"},
        {dro1File.substr(0, 23), "", "DRO 1 header one byte short"},
        {dro2File.substr(0, 27), "", "DRO 2 register map cut short"},
        {dro3, "", "DRO version 3"},
        {"RAD by REALiTY!!", "", "RAD without its version"},
        {Bytes("RAD by REALiTY!!\x11", 17), "", "RAD version 1.1"},
        {"RAWADATA\x52", "", "RAW without its clock"},
        {"rad by reality!!\x10", "", "RAD signature in the wrong case"},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.head), c.kind) << c.what;
}

TEST(AdlibRecognise, RandomBytesAreNeverASong) {
    // A fixed seed gives the same 2000 buffers, of 1 to 600 bytes, on every run.
    std::mt19937 random(9);
    int taken = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes noise(1 + random() % 600, '\0');
        for (char& byte : noise) byte = static_cast<char>(random());
        std::string kind = recognisedKind(noise);
        // Only the kinds matched here are counted; noise taken for any other kind does not fail
        // the test.
        if (kind.find("AdLib") != std::string::npos || kind.find("OPL") != std::string::npos ||
            kind == "Creative music")
            ++taken;
    }
    EXPECT_EQ(taken, 0);
}

// --- Mending --------------------------------------------------------------

std::vector<unsigned char> asVector(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The music block of a mended CMF built by cmf() with three instruments.
Bytes mendedCmfMusic(const Bytes& music, mm::adlib::MendResult& result, mm::Error& error, bool& ok) {
    // At 96 ticks a second and 48 a quarter, with three 16-byte instruments, the music starts at
    // 40 + 48 = 88.
    std::vector<unsigned char> file = asVector(cmf(music, 96, 48));
    ok = mm::adlib::mendCmf(file, result, error);
    // The music is read back from offset 88, so mending must leave it where the header put it.
    return Bytes(file.begin() + 40 + 48, file.end());
}

// Each case gives raw music and the bytes mending must leave; an empty expectation means the file
// is refused with kMciNoSound. leadingTicks is the delay before the first kept event: in the third
// case the dropped system exclusive message took 0 ticks and the program change follows after 4,
// so 4.
TEST(AdlibMend, CmfEventsAreRewrittenForTheLibrary) {
    struct Case {
        Bytes music;
        Bytes expected;
        std::uint32_t leadingTicks;
        bool cut;
        const char* what;
    };
    // In the second case the dropped tempo event's 10 ticks join the next event's 6, giving a
    // delay of 16.
    const Case cases[] = {
        {bytes({5, 0x80, 60, 64, 3, 62, 64}), bytes({5, 0x90, 60, 0, 3, 0x90, 62, 0}), 5, false,
         "note-offs, the second by running status, become note-ons with velocity 0"},
        {bytes({0, 0x90, 60, 100, 10, 0xFF, 0x51, 3, 1, 2, 3, 6, 0x90, 60, 0}),
         bytes({0, 0x90, 60, 100, 16, 0x90, 60, 0}), 0, false, "a tempo meta event is dropped, its delay kept"},
        {bytes({0, 0xF0, 2, 1, 0xF7, 4, 0xC0, 1}), bytes({4, 0xC0, 1}), 4, false,
         "a system exclusive message is dropped"},
        {bytes({0, 0x90, 60, 100, 7, 0xFF, 0x2F, 0, 0, 0x90, 60, 0}), bytes({0, 0x90, 60, 100, 7, 0xFF, 0x2F, 0}), 0,
         false, "the end of the track ends the music"},
        {bytes({2, 0x90, 60, 100, 7, 0x90, 60}), bytes({2, 0x90, 60, 100}), 2, true, "a truncated event is cut"},
        {bytes({2, 0x90, 60, 100, 0x87}), bytes({2, 0x90, 60, 100}), 2, true, "a truncated delay is cut"},
        {bytes({2, 0x90, 60, 100, 1, 0x90, 0x80, 1}), bytes({2, 0x90, 60, 100}), 2, true,
         "a data byte with its top bit"},
        {bytes({0, 0xFF, 0x51, 3, 1, 2, 3, 0, 60, 0}), "", 0, true, "running status after a meta event"},
        {bytes({0, 0xC0, 0, 0, 0x90, 60, 100, 0, 0xFF, 0x2F, 0}), "", 0, false, "music that takes no time"},
    };
    for (const Case& c : cases) {
        mm::adlib::MendResult result;
        mm::Error error;
        bool ok = false;
        Bytes music = mendedCmfMusic(c.music, result, error, ok);
        if (c.expected.empty()) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(error.code, kMciNoSound) << c.what;
            continue;
        }
        ASSERT_TRUE(ok) << c.what << ": " << error.reason;
        EXPECT_EQ(music, c.expected) << c.what;
        EXPECT_EQ(result.leadingTicks, c.leadingTicks) << c.what;
        EXPECT_EQ(result.cut, c.cut) << c.what;
    }
}

TEST(AdlibMend, CmfInstrumentsRunningIntoTheMusicAreRefused) {
    std::vector<unsigned char> file = asVector(cmfSong({}));
    // Byte 36 is the low byte of the instrument count; 40 instruments of 16 bytes from offset 40
    // reach 680.
    file[36] = 40;  // 40 instruments cannot fit before the music at 88
    mm::adlib::MendResult result;
    mm::Error error;
    EXPECT_FALSE(mm::adlib::mendCmf(file, result, error));
    EXPECT_EQ(error.code, kMciBadFormat);
}

TEST(AdlibMend, DroLengthsAreCutToWhatTheFileHolds) {
    const Bytes one = dro1(droSong()), two = dro2(droSong());
    struct Case {
        Bytes file;
        std::size_t length;  // the length field after mending: bytes (1) or pairs (2)
        bool cut;
        const char* what;
    };
    Bytes oneLying = one;
    // DRO 1 keeps its length in bytes at offset 16, after the version (8-11) and milliseconds
    // (12-15).
    oneLying.replace(16, 4, le32(0xFFFFFFF0));
    Bytes twoLying = two;
    // DRO 2 keeps its pair count at offset 12.
    twoLying.replace(12, 4, le32(0x7FFFFFFF));
    Bytes twoBadCode = two;
    twoBadCode[two.size() - 2] = 0x40;  // the last pair's index is outside the register map
    // DRO 1 has a 24-byte header; DRO 2 has 26 bytes, then a register map whose length is byte 25.
    const std::size_t oneData = one.size() - 24, twoPairs = (two.size() - 26 - two[25]) / 2;
    const Case cases[] = {
        {one, oneData, false, "DRO 1 as written"},
        {oneLying, oneData, true, "DRO 1 claiming 4 GB"},
        {one.substr(0, one.size() - 1), oneData - 2, true, "DRO 1 cut inside its last command"},
        {two, twoPairs, false, "DRO 2 as written"},
        {twoLying, twoPairs, true, "DRO 2 claiming 2 billion pairs"},
        {two.substr(0, two.size() - 1), twoPairs - 1, true, "DRO 2 cut inside its last pair"},
        {twoBadCode, twoPairs - 1, true, "DRO 2 ending before a register outside its map"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> file = asVector(c.file);
        bool version1 = c.file[8] == 0;
        mm::adlib::MendResult result;
        mm::Error error;
        bool ok = version1 ? mm::adlib::mendDro1(file, result, error) : mm::adlib::mendDro2(file, result, error);
        ASSERT_TRUE(ok) << c.what << ": " << error.reason;
        EXPECT_EQ(mm::adlib::readLe32(file.data() + (version1 ? 16 : 12)), c.length) << c.what;
        EXPECT_EQ(result.cut, c.cut) << c.what;
    }
    // The 24-byte header and the first two bytes of an escaped write: nothing that can play.
    std::vector<unsigned char> empty = asVector(one.substr(0, 26));
    mm::adlib::MendResult result;
    mm::Error error;
    EXPECT_FALSE(mm::adlib::mendDro1(empty, result, error));
    EXPECT_EQ(error.code, kMciNoSound);
}

TEST(AdlibMend, CapturesThatNeverWaitAreRefused) {
    // The test capture's writes, repeated, with every delay taken out; and
    // the same with one wait as the very last entry, which makes it a song.
    std::vector<Step> writesOnly;
    // Fifty copies of every step's writes make a capture long in bytes yet zero in time.
    for (int i = 0; i < 50; ++i)
        for (Step step : droSong()) writesOnly.push_back({step.writes, 0});
    std::vector<Step> oneWait = writesOnly;
    // 10 ms is one tick for RAW (10 ms a tick) and one delay code for DRO.
    oneWait.back().delayMs = 10;
    struct Case {
        Bytes (*write)(const std::vector<Step>&);
        bool (*mend)(std::vector<unsigned char>&, mm::adlib::MendResult&, mm::Error&);
        const char* what;
    };
    const Case cases[] = {
        {dro1, mm::adlib::mendDro1, "DRO 1"},
        {dro2, mm::adlib::mendDro2, "DRO 2"},
        {raw, mm::adlib::mendRaw, "RdosPlay RAW"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> file = asVector(c.write(writesOnly));
        mm::adlib::MendResult result;
        mm::Error error;
        EXPECT_FALSE(c.mend(file, result, error)) << c.what;
        EXPECT_EQ(error.code, kMciNoSound) << c.what;
        std::vector<unsigned char> song = asVector(c.write(oneWait));
        EXPECT_TRUE(c.mend(song, result, error)) << c.what << ": " << error.reason;
    }
}

// Damaged copies of every fixture, opened and played for half a second by
// the decoder itself: none may crash or hang, and enough of them must get
// past the recognisers and the mending into libadplug to mean something.
TEST(AdlibDecoder, DamagedSongsNeverCrash) {
    const Bytes songs[] = {cmfSong({false}), cmfSong({true}), dro1(droSong()), dro2(droSong()),
                           radLoopingSong(), raw(droSong()),  xsmSong(),       radLoopingSongVersion2()};
    std::mt19937 random(3);
    int opened = 0, tried = 0;
    // Half a second of interleaved stereo frames.
    std::vector<float> frames(kRate / 2 * 2);
    for (const Bytes& song : songs) {
        for (int i = 0; i < 60; ++i, ++tried) {
            Bytes damaged = song;
            // Bytes 0-7 are never touched, so signatures of up to eight bytes survive; one to four
            // later bytes get random values.
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                damaged[8 + random() % (damaged.size() - 8)] = static_cast<char>(random());
            // One time in three the file is also cut, never below its first eight bytes.
            if (random() % 3 == 0) damaged.resize(8 + random() % (damaged.size() - 8));
            mm::MemorySource source(damaged.data(), damaged.size());
            mm::Error error;
            std::unique_ptr<mm::Decoder> decoder = mm::openAdlibDecoder(source, error);
            if (!decoder) {
                // A refusal must say why with a code other than kMciOk.
                EXPECT_NE(error.code, kMciOk);
                continue;
            }
            ++opened;
            decoder->read(frames.data(), kRate / 2, error);
        }
    }
    // Of the 480 damaged files, more than 120 must reach libadplug for the test to mean anything.
    EXPECT_GT(opened, tried / 4);
}

TEST(AdlibMend, RadSongsGetEveryInstrumentAndSaneOrders) {
    // Instrument 1 is defined; 2 to 31 are added, silent, 12 bytes each,
    // and the pattern moves with them.
    std::vector<unsigned char> file = asVector(radLoopingSong(true));
    // Signature, version and speed take 18 bytes; one 12-byte instrument, its end byte and the
    // 3-byte order list put the pattern offset table at 34.
    const std::size_t table = 18 + 12 + 1 + 3;
    const unsigned pattern = mm::adlib::readLe16(file.data() + table);
    mm::adlib::MendResult result;
    mm::Error error;
    ASSERT_TRUE(mm::adlib::mendRad(file, result, error)) << error.reason;
    EXPECT_EQ(file.size(), radLoopingSong(true).size() + 30 * 12 + 16);  // and zeros after it
    // Instrument n's number byte sits at 18 + 12 * (n - 1), in order 1 to 31.
    for (unsigned number = 1; number <= 31; ++number) EXPECT_EQ(file[18 + 12 * (number - 1)], number);
    EXPECT_EQ(file[18 + 12 * 31], 0);  // the end of the instruments
    // Thirty added instruments move the table and the pattern by 360 bytes.
    EXPECT_EQ(mm::adlib::readLe16(file.data() + table + 30 * 12), pattern + 30 * 12);

    struct Case {
        Bytes orders;
        const char* what;
    };
    const Case refused[] = {
        {bytes({2, 0x81, 0x80}), "a jump landing on a jump"},
        {bytes({1, 0x81}), "a jump past the order list"},
        {bytes({1, 32}), "a pattern past the 32 of version 1"},
        {bytes({120, 0}), "an order list past the end of the file"},
    };
    for (const Case& c : refused) {
        Bytes song = radLoopingSong();
        // The order list starts at 31, after the header and the single instrument with its end
        // byte.
        song.replace(31, 3, c.orders);
        // An order list of 120 entries in a file cut to 40 bytes runs past the end.
        std::vector<unsigned char> bytes = asVector(song.substr(0, c.orders[0] == 120 ? 40 : song.size()));
        EXPECT_FALSE(mm::adlib::mendRad(bytes, result, error)) << c.what;
        EXPECT_EQ(error.code, kMciBadFormat) << c.what;
    }
}

// --- Through the program ----------------------------------------------------

// Root mean square of the left and right samples in [from, to) seconds.
double loudness(const std::vector<float>& samples, double from, double to) {
    // Seconds map to interleaved indices: 0.27 s to 0.74 s is [25920, 71040); a range empty after
    // clamping gives 0.
    auto first = static_cast<std::size_t>(from * kRate) * 2, last = static_cast<std::size_t>(to * kRate) * 2;
    last = std::min(last, samples.size());
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0;
}

// How far the samples in [from, to) seconds swing, in either channel: a
// rest may hold a constant (the XSM player keeps a key down at frequency 0
// through a rest, as the chip then gives), but no tone.
double swing(const std::vector<float>& samples, double from, double to) {
    auto first = static_cast<std::size_t>(from * kRate) * 2, last = static_cast<std::size_t>(to * kRate) * 2;
    last = std::min(last, samples.size());
    double most = 0;
    for (std::size_t channel = 0; channel < 2; ++channel) {
        // Starting low above high means a span with no samples adds nothing.
        float low = 1, high = -1;
        for (std::size_t i = first + channel; i < last; i += 2) {
            low = std::min(low, samples[i]);
            high = std::max(high, samples[i]);
        }
        // Half the peak-to-peak of the channel that swings most.
        if (high >= low) most = std::max(most, static_cast<double>(high - low) / 2);
    }
    return most;
}

struct Span {
    double from, to;
};

struct Song {
    const char* what;
    Bytes bytes;
    // So the file is recognised by its bytes, not its extension.
    const char* name;  // never the kind's own extension
    double seconds;
    std::vector<Span> notes;  // where a key is down
};

// Each song plays once through to its own length, with sound where its
// notes are and silence in its rests (a note's release takes a few
// milliseconds; 30 ms are left to it).
TEST(AdlibPlayback, SongsPlayOnceThroughWithTheirRests) {
    const Song songs[] = {
        {"CMF ending notes with note-offs",
         cmfSong({false}),
         "music 1.wav",
         kCmfSongSeconds,
         {{0.25, 0.75}, {1.25, 1.75}, {2.25, 2.75}}},
        {"CMF ending notes with velocity 0",
         cmfSong({true}),
         "m\xc3\xbasica.mid",
         kCmfSongSeconds,
         {{0.25, 0.75}, {1.25, 1.75}, {2.25, 2.75}}},
        {"DRO version 1", dro1(droSong()), "capture.voc", kDroSongSeconds, {{0, 0.5}, {1, 1.5}}},
        {"DRO version 2", dro2(droSong()), "capture two.cmf", kDroSongSeconds, {{0, 0.5}, {1, 1.5}}},
        {"RAD looping back to its start", radLoopingSong(), "tune.dro", kRadLoopSeconds, {{0, 8 * 6 / 50.0}}},
        {"RAD playing an instrument it does not define",
         radLoopingSong(true),
         "tune2.xm",
         kRadLoopSeconds,
         {{0, 8 * 6 / 50.0}}},
        {"RAD version 2 looping back to its start",
         radLoopingSongVersion2(),
         "tune3.s3m",
         kRadLoopSeconds,
         {{0, 8 * 6 / 50.0}}},
        {"RdosPlay capture", raw(droSong()), "capture.rad", rawSongSeconds(), {{0, 0.5}, {1, 1.5}}},
        {"XSM", xsmSong(), "song.raw", kXsmSongSeconds, {{0, 0.6}, {1, 1.6}}},
    };
    for (const Song& song : songs) {
        SCOPED_TRACE(song.what);
        TempDir dir;
        testing_support::writeFile(dir.file(song.name), song.bytes);
        auto run = runProgram(VELTO_PROGRAM, {dir.file(song.name)},
                              {"VELTO_OUTPUT=wav:" + dir.file("out.wav"), "VELTO_TRACE="});
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.standardError, "");
        SF_INFO info{};
        std::vector<float> samples;
        ASSERT_TRUE(testing_support::readSoundFile(dir.file("out.wav"), samples, info));
        ASSERT_EQ(info.samplerate, kRate);
        ASSERT_EQ(info.channels, 2);
        // Exact to the frame; one millisecond is allowed.
        EXPECT_NEAR(static_cast<double>(info.frames), song.seconds * kRate, kRate / 1000.0);
        double rest = 0;
        for (const Span& note : song.notes) {
            // The first 20 ms of a note and its last 10 ms are left out of the measure.
            EXPECT_GT(loudness(samples, note.from + 0.02, note.to - 0.01), 0.05) << "note at " << note.from;
            // Rests shorter than 50 ms are not checked; a rest is read up to 1 ms before the next
            // note.
            if (note.from - rest > 0.05) {
                EXPECT_LT(swing(samples, rest, note.from - 0.001), kSilence) << "rest at " << rest;
            }
            // The next rest starts 30 ms after this note ends, leaving time for the release: for
            // CMF, 0.78 s to 1.249 s after the first note.
            rest = note.to + 0.03;
        }
        // The tail after the last note, such as 2.78 s to 3 s for CMF, must be silent too.
        if (song.seconds - rest > 0.05) {
            EXPECT_LT(swing(samples, rest, song.seconds), kSilence) << "rest at " << rest;
        }
    }
}

// Broken files play what they hold, or are refused, without a word on the
// terminal; the library's own complaint about a DRO register outside the
// map never reaches standard output.
TEST(AdlibPlayback, BrokenFilesAreQuiet) {
    const Bytes cmfFile = cmfSong({false}), two = dro2(droSong());
    Bytes twoBadCode = two;
    // Pair offsets from the end: the last write at -2, the two delay codes of the 500 ms wait at
    // -6 and -4, the last key-off at -8.
    twoBadCode[two.size() - 8] = 0x40;  // the last key-off's index lies outside the register map
    // The last six bytes hold the end of the track and half of the last note-off, so the song ends
    // at the note-off before it, 2.75 s.
    Bytes cmfCut = cmfFile.substr(0, cmfFile.size() - 6);
    struct Case {
        const char* what;
        Bytes bytes;
        double seconds;  // < 0: refused, nothing written
    };
    // The bad DRO 2 ends before its last key-off, so its final half-second wait is lost, leaving
    // 1.5 s.
    const Case cases[] = {
        {"CMF cut inside its last note-off", cmfCut, 2.75},
        {"CMF header only", cmfFile.substr(0, 89), -1},
        {"CMF music taking no time (the library would loop for ever)",
         cmf(bytes({0, 0xC0, 0, 0, 0x90, 60, 100}), 96, 48), -1},
        {"DRO 2 with a register outside its map", twoBadCode, 1.5},
        {"DRO 2 with no pairs", two.substr(0, 26 + two[25]), -1},
        {"RAD with a pattern offset past the end", radLoopingSong().substr(0, 60), -1},
        {"RdosPlay capture without its end", raw(droSong()).substr(0, raw(droSong()).size() - 3), rawSongSeconds()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testing_support::writeFile(dir.file("in"), c.bytes);
        auto run =
            runProgram(VELTO_PROGRAM, {dir.file("in")}, {"VELTO_OUTPUT=wav:" + dir.file("out.wav"), "VELTO_TRACE="});
        // Every case, whether it plays or is refused, must end with status 2.
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.standardError, "");
        SF_INFO info{};
        std::vector<float> samples;
        bool written = testing_support::readSoundFile(dir.file("out.wav"), samples, info);
        if (c.seconds < 0) {
            // A refused file leaves either no output file or one without frames.
            EXPECT_TRUE(!written || info.frames == 0);
            continue;
        }
        ASSERT_TRUE(written);
        EXPECT_NEAR(static_cast<double>(info.frames), c.seconds * kRate, kRate / 1000.0);
    }
}

}  // namespace
