// SID tunes: which headers are taken for a tune, what the program plays
// from the scale tune at either clock (its notes' pitch and times, its
// default length and fade), and the tunes that never return or halt.
#include "tests/fixtures/sid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/decode/sid/sid_decoder.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace sid_fixtures;
using fixtures::recognisedKind;
using testing_support::runProgram;
using testing_support::TempDir;

constexpr double kRate = mm::kSidSampleRate;
constexpr long kTuneFrames = static_cast<long>(mm::kSidTuneSeconds) * mm::kSidSampleRate;

TEST(SidRecognise, HeadersThatHoldTogetherAndTraps) {
    auto with = [](Psid h, const Bytes& data = scaleCode(Clock::kPal)) { return psid(h, data); };
    Psid version1;
    version1.version = 1;
    Psid version3;
    version3.version = 3;
    version3.secondChip = 0x42;
    Psid loadInData;
    loadInData.load = 0;
    Psid initZero;
    initZero.init = 0;
    Psid v0, v5, noSongs, manySongs, startPast, initOutside, highLoad, rsid1, rsidWithLoad, rsidLow;
    v0.version = 0;
    v5.version = 5;
    noSongs.songs = noSongs.start = 0;
    manySongs.songs = manySongs.start = 257;
    startPast.start = 2;
    initOutside.init = 0x2000;
    highLoad.load = highLoad.init = 0xFF60;  // 0xB0 bytes from $FF60 pass $FFFF
    rsid1.magic = rsidWithLoad.magic = rsidLow.magic = "RSID";
    rsid1.version = 1;
    rsidWithLoad.play = 0;
    rsidLow.load = 0;
    rsidLow.play = 0;
    Bytes wrongOffset = scaleTune(Clock::kPal);
    wrongOffset[7] = 0x76;
    struct Case {
        Bytes bytes;
        std::string kind;
        const char* what;
    };
    const Case cases[] = {
        {scaleTune(Clock::kPal), "SID tune", "PSID 2, PAL"},
        {scaleTune(Clock::kNtsc), "SID tune", "PSID 2, NTSC"},
        {with(version1), "SID tune", "PSID 1"},
        {with(version3), "SID tune", "PSID 3 with a second SID"},
        {with(loadInData, bytes({0x00, 0x10}) + scaleCode(Clock::kPal)), "SID tune", "load address in the data"},
        {with(initZero), "SID tune", "init at the load address"},
        {rsidTune(false), "SID tune", "RSID"},
        {rsidTune(true), "SID tune", "RSID BASIC program"},
        {"PSID" + fixtures::randomBytes(4000, 16), "", "PSID then garbage"},
        {scaleTune(Clock::kPal).substr(0, 0x7C), "", "no data"},
        {scaleTune(Clock::kPal).substr(0, 0x60), "", "header cut short"},
        {with(v0), "", "version 0"},
        {with(v5), "", "version 5"},
        {wrongOffset, "", "data offset of version 1 in version 2"},
        {with(noSongs), "", "no song"},
        {with(manySongs), "", "257 songs"},
        {with(startPast), "", "start song past the songs"},
        {with(initOutside), "", "init outside the data"},
        {with(highLoad), "", "data past $FFFF"},
        {with(rsid1), "", "RSID version 1"},
        {with(rsidWithLoad), "", "RSID with a load address in its header"},
        {with(rsidLow, bytes({0x00, 0x04}) + scaleCode(Clock::kPal)), "", "RSID loading at $0400"},
        {"psid" + scaleTune(Clock::kPal).substr(4), "", "signature in lower case"},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.bytes), c.kind) << c.what;
}

// --- What the program plays -------------------------------------------------

// The strongest frequency between 150 and 700 Hz in `seconds` of mono
// `samples` from `start`, through a Hann window, to a twentieth of a hertz.
double pitchAt(const std::vector<float>& samples, double start, double seconds) {
    auto first = static_cast<std::size_t>(start * kRate), count = static_cast<std::size_t>(seconds * kRate);
    auto power = [&](double hz) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < count; ++i) {
            double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count));
            double phase = 2 * M_PI * hz * static_cast<double>(i) / kRate;
            re += samples[first + i] * window * std::cos(phase);
            im += samples[first + i] * window * std::sin(phase);
        }
        return re * re + im * im;
    };
    double best = 150;
    for (double step : {2.0, 0.25, 0.05}) {
        double from = step == 2.0 ? 150 : best - 8 * step, to = step == 2.0 ? 700 : best + 8 * step, bestPower = -1;
        for (double hz = from; hz <= to; hz += step)
            if (double p = power(hz); p > bestPower) bestPower = p, best = hz;
    }
    return best;
}

double rms(const std::vector<float>& samples, double from, double to) {
    auto first = static_cast<std::size_t>(from * kRate), last = static_cast<std::size_t>(to * kRate);
    double sum = 0;
    for (std::size_t i = first; i < last; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(last - first));
}

// Where the sound starts: the first sample above a thousandth.
double firstSound(const std::vector<float>& samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 1e-3f) return static_cast<double>(i) / kRate;
    return -1;
}

// Each clock's tune, played by the program at the clock its header names:
// the scale's notes at their pitch (a tune at the other clock would be 4 %
// off) and each on its frame (the other clock's frame rate would put the
// notes near the end several notes late); the default length to the frame,
// and the fade over its last seconds.
TEST(SidEndToEnd, TheScalePlaysInTuneAndOnTimeAtEitherClockForTheDefaultLength) {
    for (Clock clock : {Clock::kPal, Clock::kNtsc}) {
        const char* name = clock == Clock::kPal ? "PAL" : "NTSC";
        TempDir dir;
        const std::string input = dir.file("scale tune.wav"), output = dir.file("out.wav");
        testing_support::writeFile(input, scaleTune(clock));
        auto run = runProgram(VELTO_PROGRAM, {input}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE="},
                              testing_support::StdoutMode::Capture, 180000);
        EXPECT_EQ(run.exitStatus, 2) << name;
        EXPECT_EQ(run.standardOutput + run.standardError, "") << name;
        std::vector<float> samples;
        SF_INFO info{};
        ASSERT_TRUE(testing_support::readSoundFile(output, samples, info)) << name;
        EXPECT_EQ(info.samplerate, mm::kSidSampleRate) << name;
        ASSERT_EQ(info.channels, 1) << name;
        ASSERT_EQ(info.frames, kTuneFrames) << name;

        // The first play call comes within a screen frame or two of the start.
        const double start = firstSound(samples);
        EXPECT_GE(start, 0) << name;
        EXPECT_LT(start, 0.05) << name;
        const double note = noteSeconds(clock);
        const double fadeStart = mm::kSidTuneSeconds - mm::kSidFadeSeconds;
        const auto lastNote = static_cast<int>((fadeStart - start) / note) - 1;
        for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, lastNote - 1, lastNote}) {
            double at = start + k * note;
            double hz = pitchAt(samples, at + 0.2 * note, 0.6 * note);
            EXPECT_NEAR(hz, kScaleHz[k % kScaleNotes], kScaleHz[k % kScaleNotes] * 0.004)
                << name << ": note " << k << " at " << at << " s";
        }
        // Full until the fade, half way down in its middle, silent at the end.
        const double full = rms(samples, 10, 20);
        EXPECT_GT(full, 0.02) << name;
        EXPECT_NEAR(rms(samples, fadeStart - 10, fadeStart), full, full * 0.05) << name;
        EXPECT_NEAR(rms(samples, fadeStart + 1.4, fadeStart + 1.6), full / 2, full * 0.08) << name;
        EXPECT_LT(rms(samples, mm::kSidTuneSeconds - 0.02, mm::kSidTuneSeconds), full * 0.01) << name;
    }
}

// --- Tunes that never return, or stop the machine --------------------------

std::vector<float> decode(const Bytes& tune, std::size_t maxFrames, mm::Error& error, int& channels) {
    mm::MemorySource source(tune.data(), tune.size());
    std::unique_ptr<mm::Decoder> decoder = mm::openSidDecoder(source, error);
    if (!decoder) return {};
    channels = decoder->format().channels;
    std::vector<float> samples(maxFrames * static_cast<std::size_t>(channels));
    std::size_t total = 0;
    while (total < maxFrames) {
        std::size_t got = decoder->read(samples.data() + total * static_cast<std::size_t>(channels),
                                        std::min<std::size_t>(4096, maxFrames - total), error);
        if (got == 0) break;
        total += got;
    }
    samples.resize(total * static_cast<std::size_t>(channels));
    return samples;
}

// The emulator runs as far as the frames asked for and no further: an
// init routine that loops for ever, or a play routine that does, gives
// frames block by block like any tune (the one that started a note before
// looping sounds it). One that halts the processor plays silence:
// libsidplayfp keeps the machine's clock running.
TEST(SidDecoder, RoutinesThatNeverReturnCostOnlyTheirSound) {
    Bytes endlessPlay = scaleCode(Clock::kPal);
    endlessPlay.replace(0x4E, 3, bytes({0x4C, 0x4E, 0x10}));  // play ends in JMP $104E, not RTS
    Psid h;
    Bytes halting = psid(h, bytes({0x02}) + scaleCode(Clock::kPal).substr(1));  // init: a JAM opcode
    struct Case {
        Bytes tune;
        bool sounds;
        const char* what;
    };
    const Case cases[] = {
        {endlessInit(), true, "init loops for ever after starting a note"},
        {psid(h, endlessPlay), true, "play loops for ever after its first note"},
        {halting, false, "init halts the processor"},
    };
    for (const Case& c : cases) {
        mm::Error error;
        int channels = 0;
        std::vector<float> samples = decode(c.tune, 10 * 48000, error, channels);
        EXPECT_FALSE(error.failed()) << c.what << ": " << error.reason;
        EXPECT_EQ(channels, 1) << c.what;
        ASSERT_EQ(samples.size(), 10u * 48000) << c.what;
        EXPECT_EQ(rms(samples, 9, 10) > 0.01, c.sounds) << c.what;
    }
}

// The clock and chip model bits of the header decide what plays: either
// clock, or none said, plays at PAL's; either model, or none said, on the
// 6581; a version 1 header, which has no flags, as PAL on a 6581. Each
// pair is compared sample for sample over a second of the scale tune.
TEST(SidDecoder, TheHeadersClockAndModelArePlayed) {
    auto render = [](unsigned version, unsigned clockBits, unsigned modelBits) {
        Psid h;
        h.version = version;
        h.flags = clockBits << 2 | modelBits << 4;
        mm::Error error;
        int channels = 0;
        std::vector<float> samples = decode(psid(h, scaleCode(Clock::kPal)), 48000, error, channels);
        EXPECT_FALSE(error.failed()) << error.reason;
        return samples;
    };
    const std::vector<float> pal6581 = render(2, 1, 1);
    ASSERT_EQ(pal6581.size(), 48000u);
    struct Case {
        unsigned version, clockBits, modelBits;
        bool same;
        const char* what;
    };
    const Case cases[] = {
        {2, 1, 1, true, "the same header again"},
        {2, 3, 1, true, "either clock"},
        {2, 0, 1, true, "no clock said"},
        {2, 1, 3, true, "either model"},
        {2, 1, 0, true, "no model said"},
        {1, 0, 0, true, "version 1"},
        {2, 2, 1, false, "NTSC"},
        {2, 1, 2, false, "8580"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.version, c.clockBits, c.modelBits) == pal6581, c.same) << c.what;
}

TEST(SidDecoder, TwoChipsPlayInStereo) {
    Psid h;
    h.version = 3;
    h.secondChip = 0x42;  // $D420
    mm::Error error;
    int channels = 0;
    std::vector<float> samples = decode(psid(h, scaleCode(Clock::kPal)), 3 * 48000, error, channels);
    ASSERT_FALSE(error.failed()) << error.reason;
    ASSERT_EQ(channels, 2);
    // The first chip plays the scale, on the left; the second, silent, only
    // settles from its power-on offset, which the third second leaves out.
    auto swing = [&samples](std::size_t channel) {
        double sum = 0, squares = 0, count = 48000;
        for (std::size_t i = 2 * 96000 + channel; i < samples.size(); i += 2) sum += samples[i];
        for (std::size_t i = 2 * 96000 + channel; i < samples.size(); i += 2)
            squares += std::pow(samples[i] - sum / count, 2);
        return std::sqrt(squares / count);
    };
    EXPECT_GT(swing(0), 0.02);
    EXPECT_LT(swing(1), swing(0) / 10);
}

// Damaged copies of the scale tune, opened and played for a tenth of a
// second: none may crash or hang, and enough get past the header check
// into libsidplayfp to mean something.
TEST(SidDecoder, DamagedTunesNeverCrash) {
    const Bytes tunes[] = {scaleTune(Clock::kPal), scaleTune(Clock::kNtsc), endlessInit()};
    std::mt19937 random(5);
    int opened = 0, tried = 0;
    for (const Bytes& tune : tunes) {
        for (int i = 0; i < 60; ++i, ++tried) {
            Bytes damaged = tune;
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                damaged[4 + random() % (damaged.size() - 4)] = static_cast<char>(random());
            if (random() % 4 == 0) damaged.resize(4 + random() % (damaged.size() - 4));
            mm::Error error;
            int channels = 0;
            std::vector<float> samples = decode(damaged, 4800, error, channels);
            if (channels == 0) {
                EXPECT_TRUE(error.failed());
                continue;
            }
            ++opened;
        }
    }
    EXPECT_GT(opened, tried / 4);
}

}  // namespace
