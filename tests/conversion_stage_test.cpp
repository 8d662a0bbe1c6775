// The conversion stage, fed segments as a decoder returns them, with the
// real rate converter behind it and a sink that records what it was given.
#include "mm/convert/conversion_stage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include "mm/convert/resample/rate_converter.h"
#include "mm/convert/speaker_mix.h"

namespace mm {
namespace {

using S = Speaker;

StreamFormat shape(int rate, std::vector<Speaker> speakers) {
    StreamFormat format{rate, static_cast<int>(speakers.size())};
    std::copy(speakers.begin(), speakers.end(), format.speakers.begin());
    format.namedSpeakers = true;
    return format;
}

StreamFormat usual(int rate, int channels) { return StreamFormat{rate, channels}; }

// One segment as a decoder returns it: its format and its frames.
struct Segment {
    StreamFormat format;
    std::vector<float> samples;
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(format.channels); }
};

struct Played {
    std::vector<float> samples;
    Error error;
    bool ok = true;
};

// Pushes the segments through a stage in reads of at most `piece` frames.
Played play(StreamFormat stream, std::vector<Segment> segments, std::size_t piece = 4096,
            std::int64_t maxFrames = std::numeric_limits<std::int64_t>::max()) {
    Played played;
    ConversionStage stage(stream, maxFrames, makeRateConverter, [&](const float* frames, std::size_t count, Error&) {
        played.samples.insert(played.samples.end(), frames, frames + count * static_cast<std::size_t>(stream.channels));
        return true;
    });
    for (Segment& segment : segments) {
        auto channels = static_cast<std::size_t>(segment.format.channels);
        for (std::size_t at = 0; at < segment.frames() && played.ok; at += piece) {
            std::size_t count = std::min(piece, segment.frames() - at);
            played.ok = stage.push(segment.samples.data() + at * channels, count, segment.format, played.error);
        }
    }
    if (played.ok) played.ok = stage.finish(played.error);
    return played;
}

Segment constant(int rate, std::size_t frames, float value) {
    return {usual(rate, 1), std::vector<float>(frames, value)};
}

// A mono tone whose phase runs on across segments at other rates, as a
// recording would; `time` is where the next segment starts.
Segment toneSegment(double frequency, int rate, std::size_t frames, double& time) {
    Segment segment{usual(rate, 1), {}};
    for (std::size_t i = 0; i < frames; ++i, time += 1.0 / rate)
        segment.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * time)));
    return segment;
}

TEST(ConversionStage, SegmentsAtOtherRatesGiveRoundedLengthsAndKeepTheirLevel) {
    struct Case {
        int streamRate, segmentRate;
        std::size_t segmentFrames, expectedFrames;
    };
    const Case cases[] = {
        {8000, 16000, 1001, 501}, {8000, 11025, 1000, 726}, {22222, 10989, 3000, 6067}, {44100, 1000, 10, 441},
        {1000, 768000, 1000, 1},  {384000, 768000, 5, 3},   {44100, 48000, 480, 441},
    };
    for (const Case& c : cases) {
        Played played = play(usual(c.streamRate, 1),
                             {constant(c.streamRate, 1, -0.25f), constant(c.segmentRate, c.segmentFrames, 0.171875f),
                              constant(c.streamRate, 1, -0.25f)});
        ASSERT_TRUE(played.ok) << played.error.reason;
        ASSERT_EQ(played.samples.size(), c.expectedFrames + 2) << c.segmentRate << " to " << c.streamRate;
        // Frames at the stream's rate pass untouched; a constant segment
        // stays that constant to its ends: the converter neither rings nor
        // fades there.
        EXPECT_EQ(played.samples.front(), -0.25f);
        EXPECT_EQ(played.samples.back(), -0.25f);
        for (std::size_t i = 1; i + 1 < played.samples.size(); ++i)
            ASSERT_NEAR(played.samples[i], 0.171875f, 1e-3) << c.segmentRate << " frame " << i;
    }

    // Many short segments: each is rounded on its own, so the stream's length
    // is their sum, with no drift and nothing lost at the joins.
    std::vector<Segment> shortOnes;
    for (int i = 0; i < 100; ++i) shortOnes.push_back(constant(i % 2 ? 11025 : 8000, 3, 0.5f));
    Played played = play(usual(44100, 1), shortOnes);
    ASSERT_TRUE(played.ok) << played.error.reason;
    EXPECT_EQ(played.samples.size(), 50u * 17 + 50u * 12);
}

TEST(ConversionStage, AToneRunsOnAcrossJoinsAtOtherRates) {
    // Past a segment's last frame the converter can only extrapolate, so
    // each rate here is high enough above the tone for that to stay small.
    struct Case {
        int streamRate;
        double frequency;
        std::vector<std::pair<int, std::size_t>> segments;  // rate, frames
    };
    const Case cases[] = {
        {8000, 440, {{8000, 2000}, {16000, 4000}, {8000, 2000}}},
        {44100, 220, {{44100, 1000}, {22050, 600}, {48000, 960}, {32000, 320}, {44100, 500}}},
    };
    for (const Case& c : cases) {
        double time = 0;
        std::vector<Segment> segments;
        for (auto [rate, frames] : c.segments) segments.push_back(toneSegment(c.frequency, rate, frames, time));
        Played played = play(usual(c.streamRate, 1), segments);
        ASSERT_TRUE(played.ok) << played.error.reason;
        auto expectedFrames = static_cast<std::size_t>(std::llround(time * c.streamRate));
        ASSERT_EQ(played.samples.size(), expectedFrames) << c.streamRate;
        // A gap, a click or a wrong pitch would each stand out by far more.
        double worst = 0, largestStep = 0, idealStep = 0, previous = 0;
        for (std::size_t i = 0; i < played.samples.size(); ++i) {
            double ideal = 0.5 * std::sin(2 * M_PI * c.frequency * static_cast<double>(i) / c.streamRate);
            worst = std::max(worst, std::fabs(played.samples[i] - ideal));
            if (i > 0) {
                largestStep =
                    std::max(largestStep, std::fabs(static_cast<double>(played.samples[i] - played.samples[i - 1])));
                idealStep = std::max(idealStep, std::fabs(ideal - previous));
            }
            previous = ideal;
        }
        EXPECT_LT(worst, 0.002) << c.streamRate;
        EXPECT_LT(largestStep, idealStep * 1.01) << c.streamRate;
    }
}

TEST(ConversionStage, ReadsOfAnySizeGiveTheSameFrames) {
    double time = 0;
    std::vector<Segment> segments = {toneSegment(300, 8000, 500, time), toneSegment(300, 11025, 700, time),
                                     toneSegment(300, 8000, 300, time)};
    Played whole = play(usual(8000, 1), segments);
    ASSERT_TRUE(whole.ok) << whole.error.reason;
    for (std::size_t piece : {1, 3, 1000}) {
        Played pieces = play(usual(8000, 1), segments, piece);
        ASSERT_TRUE(pieces.ok) << pieces.error.reason;
        EXPECT_EQ(pieces.samples, whole.samples) << "reads of " << piece;
    }
}

TEST(ConversionStage, ChannelsAreMappedAndMixedBySpeaker) {
    const float g = 0.70710678f;
    struct Case {
        const char* name;
        StreamFormat stream, segment;
        std::vector<float> in, out;  // one frame each
    };
    const std::vector<Case> cases = {
        {"first segment put in the output's order",
         outputOrder(shape(8000, {S::kFrontRight, S::kFrontLeft, S::kLowFrequency, S::kFrontCenter})),
         shape(8000, {S::kFrontRight, S::kFrontLeft, S::kLowFrequency, S::kFrontCenter}),
         {0.1f, 0.2f, 0.3f, 0.4f},
         {0.2f, 0.1f, 0.4f, 0.3f}},
        {"unnamed channels after the named, in their order",
         outputOrder(shape(8000, {S::kUnnamed, S::kFrontRight, S::kUnnamed, S::kFrontLeft})),
         shape(8000, {S::kUnnamed, S::kFrontRight, S::kUnnamed, S::kFrontLeft}),
         {0.1f, 0.2f, 0.3f, 0.4f},
         {0.4f, 0.2f, 0.1f, 0.3f}},
        {"mono to both fronts", usual(8000, 2), usual(8000, 1), {0.5f}, {0.5f, 0.5f}},
        {"stereo to mono as the mean", usual(8000, 1), usual(8000, 2), {0.2f, 0.6f}, {0.4f}},
        {"stereo into 5.1", usual(8000, 6), usual(8000, 2), {0.3f, 0.7f}, {0.3f, 0.7f, 0, 0, 0, 0}},
        {"5.1 down to stereo: centre and backs at -3 dB, LFE dropped, scaled",
         usual(8000, 2),
         usual(8000, 6),
         {0.6f, 0.2f, 0.3f, 0.9f, 0.1f, -0.4f},
         {0.36568543f, 0.05355339f}},
        {"7.1 into 5.1: sides onto the backs",
         usual(8000, 6),
         usual(8000, 8),
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, -0.8f},
         {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, -0.1f}},
        {"back centre to the fronts at half level",
         usual(8000, 2),
         shape(8000, {S::kFrontLeft, S::kFrontRight, S::kBackCenter}),
         {0.6f, 0.2f, 0.3f},
         {0.5f, 0.23333333f}},
        {"a top speaker to the one below it",
         usual(8000, 2),
         shape(8000, {S::kTopFrontLeft, S::kFrontRight}),
         {0.6f, 0.2f},
         {0.6f, 0.2f}},
        {"centre into a stream without one",
         usual(8000, 2),
         shape(8000, {S::kFrontCenter, S::kLowFrequency}),
         {0.5f, 0.9f},
         {0.5f * g, 0.5f * g}},
        {"no names on one side: kept by index",
         usual(8000, 2),
         shape(8000, {S::kUnnamed, S::kUnnamed, S::kUnnamed}),
         {0.1f, 0.2f, 0.3f},
         {0.1f, 0.2f}},
    };
    for (const Case& c : cases) {
        Played played = play(c.stream, {{c.segment, c.in}});
        ASSERT_TRUE(played.ok) << c.name << ": " << played.error.reason;
        ASSERT_EQ(played.samples.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < c.out.size(); ++i)
            EXPECT_NEAR(played.samples[i], c.out[i], 1e-6) << c.name << " " << i;
    }
}

TEST(ConversionStage, SamplesComeOutFiniteWithinFullScaleAndStopAtTheCut) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> bad = {std::nanf(""), inf, -inf, 1e30f, -1e30f, 1.5f, -1.0f, 0.25f};
    Segment converted{usual(22050, 1), {}};
    for (int i = 0; i < 200; ++i) converted.samples.push_back(bad[static_cast<std::size_t>(i) % bad.size()]);
    Played played = play(usual(44100, 1), {{usual(44100, 1), bad}, converted, {usual(44100, 1), bad}});
    ASSERT_TRUE(played.ok) << played.error.reason;
    ASSERT_EQ(played.samples.size(), 8u + 400 + 8);
    EXPECT_EQ(std::vector<float>(played.samples.begin(), played.samples.begin() + 8),
              (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.25f}));
    for (float sample : played.samples) ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f) << sample;

    // The cut falls inside a converted segment, and nothing passes it, the
    // converter's flush included.
    Played cut = play(usual(44100, 1),
                      {constant(44100, 700, 0.5f), constant(22050, 500, 0.5f), constant(44100, 700, 0.5f)}, 256, 1000);
    ASSERT_TRUE(cut.ok) << cut.error.reason;
    EXPECT_EQ(cut.samples.size(), 1000u);
}

TEST(ConversionStage, RefusesASegmentOutsideWhatPlays) {
    for (StreamFormat bad : {usual(999, 1), usual(768001, 2), usual(44100, kMaxChannels + 1)}) {
        std::vector<float> samples(static_cast<std::size_t>(bad.channels), 0.0f);
        Played played = play(usual(44100, 2), {constant(44100, 10, 0.0f), {bad, samples}});
        EXPECT_FALSE(played.ok) << bad.sampleRate << " " << bad.channels;
        EXPECT_EQ(played.error.code, kMciBadFormat);
    }
}

// Runs `body` in a child process whose address space may grow by only
// `roomBytes`; returns the child's exit status, or 128 + its signal.
template <class Body>
int withLittleRoom(std::size_t roomBytes, Body body) {
    pid_t child = fork();
    if (child == 0) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + roomBytes;
        rlimit room{limit, limit};
        setrlimit(RLIMIT_AS, &room);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RateConverter, RefusesAsOutOfMemoryWhereLibsoxrWouldNotHaveRoom) {
#ifdef VELTO_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#endif
    // libsoxr does not check its allocations: with too little room it must
    // not be called at all, neither to make a converter nor to run one.
    auto refusedToMake = [] {
        Error error;
        auto converter = makeRateConverter(705600, 384000, 32, error);
        return !converter && error.code == kMciOutOfMemory ? 0 : 1;
    };
    EXPECT_EQ(withLittleRoom(4u << 20, refusedToMake), 0);
    Error error;
    std::unique_ptr<Resampler> converter = makeRateConverter(705600, 384000, 32, error);
    ASSERT_TRUE(converter) << error.reason;
    auto refusedToRun = [&] {
        std::vector<float> in(1000 * 32, 0.25f), out(1000 * 32);
        std::size_t used = 0;
        Error failure;
        converter->feed(in.data(), 1000, used, out.data(), 1000, failure);
        return failure.code == kMciOutOfMemory ? 0 : 1;
    };
    EXPECT_EQ(withLittleRoom(4u << 20, refusedToRun), 0);
    // With room, the same calls succeed.
    EXPECT_EQ(withLittleRoom(256u << 20, refusedToMake), 1);
}

}  // namespace
}  // namespace mm
