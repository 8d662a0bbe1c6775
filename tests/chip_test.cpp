// Chip music: which files are taken for it, the head inflater the
// recogniser uses, how a VGM is made ready for libgme, and what the program
// plays from each kind: its length, its notes' pitches and times.
#include "tests/fixtures/chip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mm/decode/chip/chip_decoder.h"
#include "mm/decode/chip/chip_kinds.h"
#include "mm/decode/chip/inflate_head.h"
#include "mm/decode/chip/vgm_plan.h"
#include "mm/decode/common/byte_order.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace chip_fixtures;
using fixtures::recognisedKind;
using testing_support::runProgram;
using testing_support::TempDir;

constexpr int kNsfRate = 48000;

Bytes padded(Bytes bytes, std::size_t size) {
    bytes.resize(size, '\0');
    return bytes;
}

// The heads of the kinds we have no whole tune of: only their signatures
// and the fields the recogniser checks.
Bytes spcHead() { return padded(Bytes("SNES-SPC700 Sound File Data v0.30\x1a\x1a\x1a\x1e", 37), 0x10180); }
Bytes gbsHead() { return padded(Bytes("GBS\x01\x01\x01", 6) + le16(0x470) + le16(0x470) + le16(0x471), 0x80); }
Bytes hesHead() { return padded(Bytes("HESM\0\0", 6) + le16(0x4000) + Bytes(8, '\0') + "DATA", 0x40); }
Bytes ayHead() { return padded(Bytes("ZXAYEMUL\0\0\0\0\0\0\0\0\0\0\0\x02", 20), 0x40); }
Bytes sapHead() { return "SAP\r\nTYPE B\r\nINIT 2000\r\nPLAYER 2003\r\n\xff\xff" + Bytes(8, '\0'); }

TEST(ChipRecognise, SignaturesAndTraps) {
    struct Case {
        Bytes head;
        std::string kind;
        const char* what;
    };
    Bytes badVersion = vgmSong();
    badVersion[8] = 0x0A;  // version 1.0A: no version of VGM
    Bytes noSongs = nsfTone();
    noSongs[6] = 0;
    Bytes loadInRam = nsfTone();
    loadInRam[9] = 0x60;  // code loaded at 0x6000, below the cartridge's space
    Bytes reservedFlag = gzip(vgmSong());
    reservedFlag[3] = 0x20;
    const Bytes vgmV151 = vgmSong({.version = 0x151, .headerBytes = 0x80});
    const Case cases[] = {
        {vgmSong(), "VGM chip music", "VGM 1.50"},
        {vgmV151, "VGM chip music", "VGM 1.51 with a larger header"},
        {vgmSong({.version = 0x101}), "VGM chip music", "VGM 1.01"},
        {gzip(vgmSong()), "VGM chip music", "VGZ, dynamic Huffman codes"},
        {gzip(vgmSong(), 9, Z_FIXED), "VGM chip music", "VGZ, fixed codes"},
        {gzip(vgmSong(), 0), "VGM chip music", "VGZ, stored"},
        {gzip(vgmV151).substr(0, 200), "VGM chip music", "VGZ cut soon after its head"},
        {nsfTone(), "NES sound format", "NSF"},
        {nsfeTone(1000), "NES sound format", "NSFE"},
        {spcHead(), "SNES SPC sound", "SPC"},
        {gbsHead(), "Game Boy sound", "GBS"},
        {padded("GYMX", 0x200), "Mega Drive GYM log", "GYM"},
        {hesHead(), "PC Engine sound", "HES"},
        {padded("KSCC", 0x20), "MSX sound (KSS)", "KSCC"},
        {padded("KSSX", 0x30), "MSX sound (KSS)", "KSSX"},
        {ayHead(), "ZX Spectrum AY sound", "AY"},
        {sapHead(), "Atari SAP sound", "SAP"},
        // Traps.
        {gzip(Bytes(2000, 'a')), "", "a gzip file that is no VGM"},
        {gzip("Vgm " + fixtures::randomBytes(200, 5)), "", "a gzip of Vgm and garbage"},
        {reservedFlag, "", "gzip with a reserved flag"},
        {"Vgm " + fixtures::randomBytes(200, 7), "", "Vgm and garbage"},
        {badVersion, "", "VGM of no version"},
        {vgmSong().substr(0, 0x40), "", "VGM header without commands"},
        {noSongs, "", "NSF of no songs"},
        {loadInRam, "", "NSF loading below 0x8000"},
        {nsfTone().substr(0, 0x80), "", "NSF header alone"},
        {"NSFE" + le32(4) + "DATA", "", "NSFE not opening with INFO"},
        {spcHead().substr(0, 0x10000), "", "SPC cut short"},
        {padded("GYMX", 0x100), "", "GYM header cut short"},
        {padded(Bytes("GYMX", 4) + Bytes(0x1A4, '\0') + le32(1), 0x200), "", "GYM packed"},
        {padded(Bytes("GYMX", 4) + Bytes(0x1A8, '\0') + bytes({4}), 0x200), "", "GYM log opening with no command"},
        {padded("KSCC", 0x10), "", "KSS header alone"},
        {ayHead().substr(0, 0x15), "", "AY song table past the end"},
        {"SAP\r\nTYPE B\r\n", "", "SAP text alone"},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.head), c.kind) << c.what;
}

// The inflater gives what zlib's own gives, for every kind of block; a
// broken stream is refused, not decoded into anything.
TEST(ChipInflateHead, AgreesWithZlib) {
    const Bytes inputs[] = {vgmSong(), fixtures::randomBytes(3000, 11), Bytes(5000, 'x') + vgmSong()};
    for (const Bytes& input : inputs) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
            for (int level : {0, 1, 9}) {
                Bytes packed = gzip(input, level, strategy);
                auto head = reinterpret_cast<const unsigned char*>(packed.data());
                std::size_t start = mm::chip::gzipDataStart(head, packed.size());
                ASSERT_EQ(start, 10u);
                unsigned char out[200];
                long got = mm::chip::inflateHead(head + start, packed.size() - start, out, sizeof out);
                ASSERT_EQ(got, 200) << "strategy " << strategy << " level " << level;
                EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 200), input.substr(0, 200));
            }
        }
    }
    Bytes broken = gzip(vgmSong());
    broken[10] = static_cast<char>(0x07);  // a final block of the reserved type 3
    unsigned char out[64];
    auto head = reinterpret_cast<const unsigned char*>(broken.data());
    EXPECT_EQ(mm::chip::inflateHead(head + 10, broken.size() - 10, out, sizeof out), -1);
}

// --- The VGM walk -------------------------------------------------------------

std::vector<unsigned char> asVector(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ChipVgmPlan, LibgmeGetsTheCommandsAtTheirPlaceAndOnceThrough) {
    const auto songSamples = static_cast<std::uint64_t>(kSongSeconds * kVgmRate);
    const Bytes commands = vgmSongCommands();
    struct Case {
        Bytes file;
        std::uint64_t samples;
        bool cut;
        const char* what;
    };
    const Case cases[] = {
        {vgmSong(), songSamples, false, "as written, its loop not followed"},
        {vgmSong({.version = 0x151, .headerBytes = 0x100}), songSamples, false, "commands at 0x100"},
        {vgmLyingLength(), songSamples, false, "a header claiming 2^32 - 1 samples, looping at its end"},
        {vgmSong({.loopAt = 1 << 30, .loopSamples = 5}), songSamples, false, "a loop offset past the end"},
        {vgmSong().substr(0, vgmSong().size() - 1), songSamples, true, "no end command"},
        {vgmSong().substr(0, vgmSong().size() - 3), songSamples - kVgmRate / 4, true, "cut inside its last wait"},
    };
    for (const Case& c : cases) {
        mm::chip::VgmPlan plan;
        mm::Error error;
        ASSERT_TRUE(mm::chip::planVgm(asVector(c.file), plan, error)) << c.what << ": " << error.reason;
        EXPECT_EQ(plan.samples, c.samples) << c.what;
        EXPECT_EQ(plan.cut, c.cut) << c.what;
        const std::vector<unsigned char>& copy = plan.bytes;
        if (!plan.cut) {
            EXPECT_EQ(Bytes(copy.begin() + 0x40, copy.begin() + 0x40 + static_cast<long>(commands.size())), commands)
                << c.what;
        }
        EXPECT_EQ(mm::readLe32(copy.data() + 0x1C), 0u) << c.what << ": no loop";
        EXPECT_EQ(Bytes(copy.end() - 4, copy.end()), bytes({0x61, 0x44, 0xAC, 0x66})) << c.what;
    }
}

TEST(ChipVgmPlan, FilesLibgmeWouldMisplayAreRefused) {
    VgmHeader otherChips;
    otherChips.psgClock = 0;
    otherChips.ym2612Clock = 0;
    struct Case {
        Bytes file;
        MciError code;
        const char* what;
    };
    const Case cases[] = {
        {vgm(bytes({0xE0}) + le32(1 << 20) + bytes({0x81}), {}), kMciBadFormat, "a DAC read 1 MiB past the data"},
        {vgm(bytes({0x67, 0x66, 0, 4, 0, 0, 0, 1, 2, 3, 4, 0xE0, 0x10, 0, 0, 0, 0x81}), {}), kMciBadFormat,
         "a DAC seek past the data block and the file"},
        {vgm(psgTone(kPsgPeriod) + vgmWait(100), otherChips), kMciUnsupportedContent, "no chip libgme plays"},
        {vgm(psgTone(kPsgPeriod) + vgmWait(100), {.psgClock = 0x17369E99}), kMciBadFormat,
         "a clock of 389 MHz, on which libgme fails an assertion"},
        {vgm(psgTone(kPsgPeriod) + fmVoice(), {}), kMciNoSound, "commands that take no time"},
    };
    for (const Case& c : cases) {
        mm::chip::VgmPlan plan;
        mm::Error error;
        EXPECT_FALSE(mm::chip::planVgm(asVector(c.file), plan, error)) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what << ": " << error.reason;
    }
    // PCM read inside its data block plays.
    mm::chip::VgmPlan plan;
    mm::Error error;
    Bytes dac = bytes({0x67, 0x66, 0, 4, 0, 0, 0, 1, 2, 3, 4, 0xE0, 2, 0, 0, 0, 0x81, 0x81});
    EXPECT_TRUE(mm::chip::planVgm(asVector(vgm(dac)), plan, error)) << error.reason;
}

// Damaged copies of every fixture, opened and played for half a second by
// the decoder itself: none may crash or hang, and enough of them must get
// past the recognisers and the VGM walk into libgme to mean something.
// Some damaged HES, GBS and AY copies crash libgme or fail its assertions:
// the decoder must report those as failures, the test process untouched.
TEST(ChipDecoder, DamagedTunesNeverCrash) {
    const int kDamagedCopies = 40;
    const Bytes tunes[] = {vgmSong(),          vgmSong({.version = 0x151, .headerBytes = 0x80}),
                           gzip(vgmSong(), 0), nsfTone(),
                           nsfeTone(2000),     gymTone(60, 30),
                           sapTone(),          kssTone(),
                           ayTone(50, 75),     hesTone(),
                           gbsTone()};
    std::mt19937 random(5);
    int opened = 0, tried = 0, died = 0;
    std::vector<float> frames(48000 / 2 * 2);
    auto diedIn = [](const mm::Error& error) { return std::strstr(error.reason, "libgme died") != nullptr; };
    for (const Bytes& tune : tunes) {
        for (int i = 0; i < kDamagedCopies; ++i, ++tried) {
            Bytes damaged = tune;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
                damaged[8 + random() % (damaged.size() - 8)] = static_cast<char>(random());
            if (random() % 3 == 0) damaged.resize(8 + random() % (damaged.size() - 8));
            mm::MemorySource source(damaged.data(), damaged.size());
            mm::Error error;
            std::unique_ptr<mm::Decoder> decoder = mm::openChipDecoder(source, error);
            if (!decoder) {
                EXPECT_NE(error.code, kMciOk);
                died += diedIn(error);
                continue;
            }
            ++opened;
            decoder->read(frames.data(), 48000 / 2, error);
            died += diedIn(error);
        }
    }
    EXPECT_GT(opened, tried / 4);
    // The copies libgme dies on are among them (a HES cut anywhere is one).
    EXPECT_GT(died, 0);
}

// --- Through the program ------------------------------------------------------

struct Played {
    SF_INFO info{};
    std::vector<float> samples;
    testing_support::ProgramResult run;

    // Channel 0's samples in [from, to) seconds.
    std::vector<float> left(double from, double to) const {
        std::vector<float> out;
        auto first = static_cast<sf_count_t>(from * info.samplerate),
             last = static_cast<sf_count_t>(to * info.samplerate);
        for (sf_count_t i = first; i < std::min(last, info.frames); ++i)
            out.push_back(samples[static_cast<std::size_t>(i * info.channels)]);
        return out;
    }
    double loudness(double from, double to) const {
        std::vector<float> part = left(from, to);
        double sum = 0;
        for (float s : part) sum += static_cast<double>(s) * s;
        return part.empty() ? 0 : std::sqrt(sum / static_cast<double>(part.size()));
    }
};

Played play(const Bytes& file, const std::string& name) {
    TempDir dir;
    testing_support::writeFile(dir.file(name), file);
    Played played;
    played.run = runProgram(VELTO_PROGRAM, {dir.file(name)},
                            {"VELTO_OUTPUT=wav:" + dir.file("out.wav"), "VELTO_TRACE="}, {}, 120000);
    testing_support::readSoundFile(dir.file("out.wav"), played.samples, played.info);
    return played;
}

// The power at `hz` in `part` (Goertzel) over a Hann window.
double powerAt(const std::vector<float>& part, int rate, double hz) {
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate), n = static_cast<double>(part.size());
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / n);
        double s0 = part[i] * window + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest frequency in `part` between 100 Hz and 2 kHz, to 0.25 Hz.
double pitchOf(const std::vector<float>& part, int rate) {
    double best = 0, bestPower = -1;
    for (double hz = 100; hz <= 2000; hz += 2) {
        double power = powerAt(part, rate, hz);
        if (power > bestPower) bestPower = power, best = hz;
    }
    for (double hz = best - 2; hz <= best + 2; hz += 0.25) {
        double power = powerAt(part, rate, hz);
        if (power > bestPower) bestPower = power, best = hz;
    }
    return best;
}

struct Note {
    double from, to;
    double hz;  // 0: silence
};

struct Tune {
    const char* what;
    Bytes bytes;
    const char* name;  // never the kind's own extension
    int rate;
    double seconds;
    std::vector<Note> notes;
};

// Each tune plays to the frame for as long as it states, once through, its
// notes at their pitch (a wrong clock would be 3 % off, a semitone 6 %)
// and where the file puts them.
TEST(ChipPlayback, TunesPlayTheirLengthWithTheirNotesInTune) {
    const std::vector<Note> song = {
        {0, kToneSeconds, kPsgHz}, {kToneSeconds, 2 * kToneSeconds, kFmHz}, {2 * kToneSeconds, kSongSeconds, 0}};
    const Tune tunes[] = {
        {"VGM", vgmSong(), "song.mid", kVgmRate, kSongSeconds, song},
        {"VGZ", gzip(vgmSong()), "song.vgm", kVgmRate, kSongSeconds, song},
        {"VGM 1.51 with a 256-byte header", vgmSong({.version = 0x151, .headerBytes = 0x100}), "caf\xc3\xa9 song",
         kVgmRate, kSongSeconds, song},
        {"VGM claiming 2^32 - 1 samples", vgmLyingLength(), "lying.vgz", kVgmRate, kSongSeconds, song},
        {"SPC of two seconds", spcTone(2), "tone.nsf", 32000, 2, {{0, 2, kSpcHz}}},
        {"NSFE of two seconds", nsfeTone(2000), "tone.nsf", kNsfRate, 2, {{0, 2, kSquareHz}}},
        {"GYM of a second's tone and half a second's rest",
         gymTone(60, 30),
         "tone.vgm",
         44100,
         1.5,
         {{0, 1, kGymPsgHz}, {1, 1.5, 0}}},
        {"AY stating 75 frames, its tone silenced at the 50th",
         ayTone(50, 75),
         "tone.sap",
         kNsfRate,
         1.5,
         {{0, 1, kAyHz}, {1, 1.5, 0}}},
        // States no length and never falls silent: the default length.
        {"SAP", sapTone(), "tone.ay", kNsfRate, mm::kChipDefaultSeconds, {{0, 0.5, kPokeyHz}}},
        {"HES", hesTone(), "tone.gym", kNsfRate, mm::kChipDefaultSeconds, {{0, 0.5, kHesHz}}},
        {"KSS", kssTone(), "tone.hes", kNsfRate, mm::kChipDefaultSeconds, {{0, 0.5, kKssHz}}},
        {"GBS", gbsTone(), "tone.kss", kNsfRate, mm::kChipDefaultSeconds, {{0, 0.5, kGbsHz}}},
    };
    for (const Tune& tune : tunes) {
        SCOPED_TRACE(tune.what);
        Played played = play(tune.bytes, tune.name);
        EXPECT_EQ(played.run.exitStatus, 2);
        EXPECT_EQ(played.run.standardOutput, "");
        ASSERT_EQ(played.info.samplerate, tune.rate);
        ASSERT_EQ(played.info.channels, 2);
        EXPECT_EQ(played.info.frames, std::llround(tune.seconds * tune.rate));
        for (const Note& note : tune.notes) {
            // A margin at each edge for the emulators' own attack and release.
            std::vector<float> part = played.left(note.from + 0.02, note.to - 0.02);
            if (note.hz == 0) {
                EXPECT_LT(played.loudness(note.from + 0.02, note.to), 1e-3) << "rest at " << note.from;
                continue;
            }
            EXPECT_GT(played.loudness(note.from + 0.02, note.to - 0.02), 0.02) << "note at " << note.from;
            EXPECT_NEAR(pitchOf(part, tune.rate), note.hz, note.hz * 0.005) << "note at " << note.from;
            // The note starts where the file says: not 10 ms before.
            if (note.from > 0) {
                double before = powerAt(played.left(note.from - 0.03, note.from - 0.01), tune.rate, note.hz);
                double after = powerAt(played.left(note.from + 0.01, note.from + 0.03), tune.rate, note.hz);
                EXPECT_LT(before, after / 100) << "note at " << note.from;
            }
        }
    }
}

// An NSF states no length: it plays the default, its last seconds fading
// to nothing, and does not end early, since its tone never falls silent.
TEST(ChipPlayback, TuneWithoutALengthPlaysTheDefaultAndFades) {
    Played played = play(nsfTone(), "tone.wav");
    EXPECT_EQ(played.run.exitStatus, 2);
    ASSERT_EQ(played.info.samplerate, kNsfRate);
    EXPECT_EQ(played.info.frames, static_cast<sf_count_t>(mm::kChipDefaultSeconds) * kNsfRate);
    const double end = mm::kChipDefaultSeconds, fadeFrom = end - mm::kChipFadeSeconds;
    const double full = played.loudness(fadeFrom - 1, fadeFrom);
    EXPECT_GT(full, 0.05);
    EXPECT_NEAR(played.loudness(60, 61), full, full * 0.05);
    EXPECT_NEAR(
        played.loudness(fadeFrom + mm::kChipFadeSeconds / 2.0 - 0.05, fadeFrom + mm::kChipFadeSeconds / 2.0 + 0.05),
        full / 2, full * 0.1);
    EXPECT_LT(played.loudness(end - 0.05, end), full * 0.02);
    EXPECT_NEAR(pitchOf(played.left(fadeFrom + 1, fadeFrom + 1.5), kNsfRate), kSquareHz, kSquareHz * 0.005);
}

// A tune that states no length and falls silent ends there, after the
// silence libgme waits for (about a second); not at the default length.
TEST(ChipPlayback, TuneWithoutALengthEndsWhenItFallsSilent) {
    Played played = play(nsfTone(60), "short tone");  // one second at 60 calls a second
    EXPECT_EQ(played.run.exitStatus, 2);
    ASSERT_EQ(played.info.samplerate, kNsfRate);
    const double seconds = static_cast<double>(played.info.frames) / kNsfRate;
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 8);
    EXPECT_GT(played.loudness(0.1, 0.9), 0.05);
    EXPECT_LT(played.loudness(1.1, seconds), 1e-3);
}

}  // namespace
