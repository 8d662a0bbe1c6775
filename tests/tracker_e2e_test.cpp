// Tracker modules through the program, rendered to a WAV file: each lasts
// its song's length (rows x speed x tempo) to within one render block,
// sounds where its notes are and is silent where it rests, whatever its
// file is called; libopenmpt's log reaches standard error only when
// VELTO_TRACE asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/fixtures/tracker.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using namespace tracker_fixtures;
using testing_support::runProgram;
using testing_support::TempDir;

constexpr double kRate = 48000;
constexpr long kRenderBlock = 4096;  // the frames the program asks a decoder for at a time
// Spans are judged away from their edges, where a note's start and stop are
// smoothed by libopenmpt's volume ramping and resampling filters.
constexpr double kEdgeSeconds = 0.02;

double peakDb(const std::vector<float>& samples, Span span) {
    auto first = static_cast<std::size_t>((span.from + kEdgeSeconds) * kRate);
    auto last = std::min(samples.size() / 2, static_cast<std::size_t>((span.to - kEdgeSeconds) * kRate));
    float peak = 0;
    for (std::size_t i = 2 * first; i < 2 * last; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return 20 * std::log10(peak + 1e-12);
}

// The same content under names that say something else; blanks and
// non-ASCII bytes in them too.
const char* const kWrongNames[] = {"song.wav", "tune.mid", "voice \xc3\xa9t\xc3\xa9.voc", "no name"};

TEST(TrackerEndToEnd, EachKindPlaysForItsLengthUnderAnyName) {
    TempDir dir;
    int index = 0;
    for (const Song& song : allSongs()) {
        std::string input = dir.file(kWrongNames[index++ % 4]), output = dir.file("out.wav");
        testing_support::writeFile(input, song.bytes);
        auto result = runProgram(VELTO_PROGRAM, {input}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE=0"});
        EXPECT_EQ(result.exitStatus, 2) << song.name;
        EXPECT_EQ(result.standardOutput, "") << song.name;
        EXPECT_EQ(result.standardError, "") << song.name;

        std::vector<float> samples;
        SF_INFO info{};
        ASSERT_TRUE(testing_support::readSoundFile(output, samples, info)) << song.name;
        EXPECT_EQ(info.samplerate, 48000) << song.name;
        EXPECT_EQ(info.channels, 2) << song.name;
        long expected = std::lround(song.seconds * kRate);
        EXPECT_NEAR(static_cast<double>(info.frames), static_cast<double>(expected), kRenderBlock)
            << song.name << ": " << static_cast<double>(info.frames) / kRate << " s for " << song.seconds << " s";
        for (Span span : song.sounding)
            EXPECT_GT(peakDb(samples, span), -30) << song.name << " sounds from " << span.from << " s";
        for (Span span : song.resting)
            EXPECT_LT(peakDb(samples, span), -90) << song.name << " rests from " << span.from << " s";
    }
}

TEST(TrackerEndToEnd, LibopenmptSpeaksOnlyThroughTheTrace) {
    TempDir dir;
    Song song = fourChannelMod();
    // Cut inside its sample: libopenmpt loads it and logs that the file ends early.
    std::string truncated = dir.file("cut.mod"), garbage = dir.file("garbage.xm");
    testing_support::writeFile(truncated, song.bytes.substr(0, song.bytes.size() - 40));
    testing_support::writeFile(garbage, "Extended Module: " + std::string(400, '\x7f'));
    struct Case {
        std::string file;
        const char* trace;
        bool logged;
    };
    const Case cases[] = {
        {truncated, "0", false},
        {garbage, "0", false},
        {truncated, "1", true},
        {garbage, "1", true},
    };
    for (const Case& c : cases) {
        auto result = runProgram(VELTO_PROGRAM, {c.file}, {"VELTO_OUTPUT=null", std::string("VELTO_TRACE=") + c.trace});
        EXPECT_EQ(result.exitStatus, 2) << c.file;
        EXPECT_EQ(result.standardOutput, "") << c.file;
        EXPECT_EQ(result.standardError.find("libopenmpt") != std::string::npos, c.logged)
            << c.file << ": " << result.standardError;
        if (!c.logged) {
            EXPECT_EQ(result.standardError, "") << c.file;
        }
    }
}

// A header that claims far more sample data than the file holds costs no
// memory for what is not there: no more than a small song's run.
TEST(TrackerEndToEnd, ClaimedSampleLengthsCostNoMemoryPastTheFile) {
    TempDir dir;
    constexpr std::uint32_t kHuge = 0x0FFFFFFF;  // 256 M frames
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"small.it", itWithOneSample(4000, 0x01, 4000)},
        {"compressed.it", itWithOneSample(kHuge, 0x01 | 0x02 | 0x08, 200)},
        {"plain.it", itWithOneSample(kHuge, 0x01 | 0x02, 200)},
        {"plain.xm", xm({{{0, 0, 49, 1, 0, 0}}}, {0}, 32, 4, 100, square(4), kHuge)},
    };
    long smallPeak = 0;
    for (const Case& c : cases) {
        std::string path = dir.file(c.name);
        testing_support::writeFile(path, c.bytes);
        auto result = runProgram(VELTO_PROGRAM, {path}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
        EXPECT_EQ(result.exitStatus, 2) << c.name;
        EXPECT_NE(result.standardError.find("drained after"), std::string::npos) << c.name << result.standardError;
        if (smallPeak == 0) smallPeak = result.peakMemoryKb;
        EXPECT_LT(result.peakMemoryKb, smallPeak + 4096) << c.name << ": " << result.peakMemoryKb << " KB";
    }
}

}  // namespace
