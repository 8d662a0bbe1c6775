// The MPEG audio decoder on files encoded at test time: exact gapless
// lengths and agreement with the mpg123 command line, tags that must never
// become sound, broken files, and a file through the real program.
#include "mm/decode/mp3/mp3_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mm/core/byte_source.h"
#include "tests/mp3_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using namespace mp3_fixtures;
using testing_support::ProgramResult;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

struct Decoded {
    bool opened = false;
    StreamFormat format;          // the first segment's
    std::vector<float> samples;   // the first segment's
    std::vector<int> laterRates;  // of later segments
    std::vector<std::int64_t> laterFrames;
    Error error;  // set when opening or a read failed

    std::int64_t frames() const { return format.channels ? std::ssize(samples) / format.channels : 0; }
};

Decoded decode(const std::string& bytes) {
    Decoded out;
    MemorySource source(bytes.data(), bytes.size());
    auto decoder = openMp3Decoder(source, out.error);
    if (!decoder) return out;
    out.opened = true;
    out.format = decoder->format();
    std::vector<float> block(4096 * kMaxChannels);
    while (std::size_t got = decoder->read(block.data(), 4096, out.error)) {
        StreamFormat format = decoder->format();
        if (format.sameShape(out.format) && out.laterRates.empty()) {
            out.samples.insert(out.samples.end(), block.begin(), block.begin() + got * format.channels);
            continue;
        }
        if (out.laterRates.empty() || out.laterRates.back() != format.sampleRate) {
            out.laterRates.push_back(format.sampleRate);
            out.laterFrames.push_back(0);
        }
        out.laterFrames.back() += static_cast<std::int64_t>(got);
        if (out.error.failed()) break;
    }
    return out;
}

// What the mpg123 command line (gapless by default) makes of `bytes`.
std::vector<float> referenceDecode(const TempDir& dir, const std::string& bytes) {
    std::string in = dir.file("reference.mp3"), out = dir.file("reference.wav");
    writeFile(in, bytes);
    runEncoder("mpg123", {"-q", "-e", "f32", "-w", out, in});
    return testing_support::readSoundFile(out);
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

TEST(Mp3Decoder, GaplessLengthsEqualTheSourceAndSamplesEqualMpg123) {
    TempDir dir;
    std::mt19937 random(3);
    std::string picture(300000, '\0');
    for (char& byte : picture) byte = static_cast<char>(random());
    struct Case {
        const char* name;
        std::string bytes;
        int rate, channels;
        std::int64_t frames;
    };
    const Case cases[] = {
        {"CBR 128 kbit/s", encodeTone(dir, "lame", {"--quiet", "-b", "128"}, 44100, 2, 54441), 44100, 2, 54441},
        {"VBR", encodeTone(dir, "lame", {"--quiet", "-V", "2"}, 44100, 2, 54441), 44100, 2, 54441},
        {"ABR at 48 kHz", encodeTone(dir, "lame", {"--quiet", "--abr", "160", "--resample", "48"}, 48000, 2, 47999),
         48000, 2, 47999},
        {"MPEG-2 mono", encodeTone(dir, "lame", {"--quiet", "-b", "64"}, 22050, 1, 24255), 22050, 1, 24255},
        {"MPEG-2.5", encodeTone(dir, "lame", {"--quiet", "-b", "32"}, 11025, 1, 9923), 11025, 1, 9923},
        {"free format at 640 kbit/s",
         encodeTone(dir, "lame", {"--quiet", "--freeformat", "-b", "640"}, 44100, 2, 54441), 44100, 2, 54441},
        {"zeros and stray bytes before the first frame",
         id3v2Tag("a") + std::string(3000, '\0') + std::string(100, '\x55') +
             encodeTone(dir, "lame", {"--quiet", "-b", "160"}, 44100, 2, 20000),
         44100, 2, 20000},
        {"every kind of tag around VBR",
         id3v2Tag(picture) + encodeTone(dir, "lame", {"--quiet", "-V", "5"}, 44100, 2, 30001) + apeTag("Artist") +
             id3v1Tag(),
         44100, 2, 30001},
    };
    for (const Case& c : cases) {
        Decoded decoded = decode(c.bytes);
        ASSERT_TRUE(decoded.opened) << c.name << ": " << decoded.error.reason;
        EXPECT_FALSE(decoded.error.failed()) << c.name << ": " << decoded.error.reason;
        EXPECT_EQ(decoded.format.sampleRate, c.rate) << c.name;
        EXPECT_EQ(decoded.format.channels, c.channels) << c.name;
        EXPECT_EQ(decoded.frames(), c.frames) << c.name;
        std::vector<float> reference = referenceDecode(dir, c.bytes);
        EXPECT_EQ(decoded.samples.size(), reference.size()) << c.name;
        EXPECT_LT(largestDifference(decoded.samples, reference), 1e-6f) << c.name;
    }
}

TEST(Mp3Decoder, WithoutAGaplessTagEveryFramePlays) {
    // Layer II carries no gapless tag, nor does lame's output with -t: the
    // whole of every frame plays, so the end of the sound is never cut.
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t sourceFrames, frames;
    };
    const Case cases[] = {
        {"Layer II", encodeTone(dir, "twolame", {"--quiet", "-b", "192"}, 48000, 2, 48000), 48000, 42 * 1152},
        {"Layer III without a tag", encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, 44100), 44100,
         40 * 1152},
    };
    for (const Case& c : cases) {
        Decoded decoded = decode(c.bytes);
        ASSERT_TRUE(decoded.opened) << c.name << ": " << decoded.error.reason;
        EXPECT_EQ(decoded.frames(), c.frames) << c.name;
        EXPECT_GE(decoded.frames(), c.sourceFrames) << c.name;
        std::vector<float> reference = referenceDecode(dir, c.bytes);
        EXPECT_EQ(decoded.samples.size(), reference.size()) << c.name;
        EXPECT_LT(largestDifference(decoded.samples, reference), 1e-6f) << c.name;
    }
}

TEST(Mp3Decoder, TagsAreNeverSound) {
    // The worst tags: their contents are themselves valid frames.
    TempDir dir;
    std::string untagged = encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, 22050);
    std::string frames = firstFrames(untagged, 20);
    const std::vector<float> plain = decode(untagged).samples;
    ASSERT_FALSE(plain.empty());
    struct Case {
        const char* name;
        std::string bytes;
        const std::vector<float>& expected;
    };
    const Case cases[] = {
        {"ID3v2 holding frames", id3v2Tag(frames) + untagged, plain},
        {"APE holding frames", untagged + apeTag(frames), plain},
        {"APE holding frames, then ID3v1", untagged + apeTag(frames) + id3v1Tag(), plain},
        {"ID3v1", untagged + id3v1Tag(), plain},
    };
    for (const Case& c : cases) {
        Decoded decoded = decode(c.bytes);
        ASSERT_TRUE(decoded.opened) << c.name << ": " << decoded.error.reason;
        EXPECT_EQ(decoded.samples, c.expected) << c.name;
    }
}

TEST(Mp3Decoder, BrokenFilesPlayWhatComesBefore) {
    TempDir dir;
    std::string whole = encodeTone(dir, "lame", {"--quiet", "-b", "128"}, 44100, 2, 88200);
    const Decoded full = decode(whole);
    ASSERT_EQ(full.frames(), 88200);
    std::mt19937 random(5);
    std::string garbage(5000, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    const std::size_t cut = whole.size() * 6 / 10;
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t atLeast, atMost;  // frames played
    };
    // Frames before the break that must come out exactly as in the whole
    // file: all but the last two, which the break may leave incomplete.
    const std::int64_t before = static_cast<std::int64_t>(cut / 418 - 2) * 1152 - 1105;
    const Case cases[] = {
        {"truncated", whole.substr(0, cut), before, before + 3 * 1152},
        {"truncated inside a frame header", whole.substr(0, cut + 1), before, before + 3 * 1152},
        {"garbage in the middle", whole.substr(0, cut) + garbage + whole.substr(cut + garbage.size()), before,
         full.frames()},
    };
    for (const Case& c : cases) {
        Decoded decoded = decode(c.bytes);
        ASSERT_TRUE(decoded.opened) << c.name << ": " << decoded.error.reason;
        EXPECT_GE(decoded.frames(), c.atLeast) << c.name;
        EXPECT_LE(decoded.frames(), c.atMost) << c.name;
        std::size_t same = static_cast<std::size_t>(c.atLeast * 2);
        EXPECT_TRUE(std::equal(full.samples.begin(), full.samples.begin() + same, decoded.samples.begin())) << c.name;
    }
}

// `stream` with the frame count of its Xing tag set to `frames`.
std::string withXingFrames(std::string stream, std::uint32_t frames) {
    std::size_t at = stream.find("Xing");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) stream.replace(at + 8, 4, bigEndian(frames));
    return stream;
}

TEST(Mp3Decoder, GluedAndMislabelledStreamsPlayAllThereIs) {
    TempDir dir;
    std::string vbr = encodeTone(dir, "lame", {"--quiet", "-V", "2"}, 44100, 2, 54441);
    std::string untagged44 = encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, 44100);
    std::string untagged22 = encodeTone(dir, "lame", {"--quiet", "-t", "-b", "64"}, 22050, 2, 22050);
    const Decoded honest = decode(vbr), first = decode(untagged44), second = decode(untagged22);
    ASSERT_EQ(honest.frames(), 54441);

    // A Xing tag that announces 20 frames where there are 49: all play.
    // (libmpg123 drops the tag's padding where the tag says the sound ends,
    // not at the real end: the length is right, with a skip of under a frame
    // there.)
    Decoded lying = decode(withXingFrames(vbr, 20));
    EXPECT_EQ(lying.frames(), honest.frames());
    // Up to there, less the encoder and decoder delay and at most two frames of padding.
    const std::size_t announced = ((20 - 2) * 1152 - 1105) * 2;
    EXPECT_TRUE(std::equal(honest.samples.begin(), honest.samples.begin() + announced, lying.samples.begin()));

    // Two files glued together, and frames past the announced end.
    Decoded twice = decode(vbr + vbr);
    EXPECT_GE(twice.frames(), 2 * honest.frames());
    EXPECT_TRUE(std::equal(honest.samples.begin(), honest.samples.end(), twice.samples.begin()));
    Decoded appended = decode(vbr + untagged44);
    EXPECT_EQ(appended.frames(), honest.frames() + first.frames());

    // A change of rate starts a new segment, at its own rate, so the pitch
    // stays right once the layer converts it.
    Decoded changing = decode(untagged44 + untagged22);
    ASSERT_TRUE(changing.opened) << changing.error.reason;
    EXPECT_EQ(changing.format.sampleRate, 44100);
    EXPECT_NEAR(static_cast<double>(changing.frames()), static_cast<double>(first.frames()), 1152);
    EXPECT_TRUE(std::equal(first.samples.begin(), first.samples.end() - 2 * 1152 * 2, changing.samples.begin()));
    ASSERT_EQ(changing.laterRates, std::vector<int>{22050});
    EXPECT_NEAR(static_cast<double>(changing.laterFrames[0]), static_cast<double>(second.frames()), 1152);
}

TEST(Mp3Decoder, PlaysThroughTheProgramAndStaysQuiet) {
    TempDir dir;
    std::string song = dir.file("a song \xC3\xBC.mp3"), out = dir.file("out.wav");
    writeFile(song,
              id3v2Tag(std::string(5000, 'p')) + encodeTone(dir, "lame", {"--quiet", "-V", "4"}, 44100, 2, 30000));
    ProgramResult result = runProgram(VELTO_PROGRAM, {song}, {"VELTO_OUTPUT=wav:" + out, "VELTO_TRACE="});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    std::vector<float> samples;
    SF_INFO info;
    ASSERT_TRUE(testing_support::readSoundFile(out, samples, info));
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 30000);
    EXPECT_LT(largestDifference(samples, referenceDecode(dir, readFile(song))), 1e-6f);

    // A file that breaks midway, one that changes its rate, and random bytes
    // named .mp3: nothing from libmpg123 reaches the terminal unless the
    // trace is asked for. (libmpg123 prints its failure to convert a new
    // rate even when told to be quiet; it is never asked to convert.)
    std::string broken = dir.file("broken.mp3"), changing = dir.file("changing.mp3"), noise = dir.file("noise.mp3");
    std::mt19937 random(9);
    std::string garbage(70000, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    writeFile(broken, readFile(song).substr(0, 12000) + garbage);
    const std::string part44 = encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, 44100);
    const std::string part22 = encodeTone(dir, "lame", {"--quiet", "-t", "-b", "64"}, 22050, 2, 22050);
    writeFile(changing, part44 + part22);
    writeFile(noise, garbage);
    for (const std::string& path : {broken, changing, noise}) {
        std::remove(out.c_str());
        result = runProgram(VELTO_PROGRAM, {path}, {"VELTO_OUTPUT=wav:" + out, "VELTO_TRACE="});
        EXPECT_EQ(result.exitStatus, 2) << path;
        EXPECT_EQ(result.standardOutput, "") << path;
        EXPECT_EQ(result.standardError, "") << path;
    }
    EXPECT_EQ(access(out.c_str(), F_OK), -1) << "random bytes were played";
    // The part at half the rate lasts as long as it did: twice its frames.
    result = runProgram(VELTO_PROGRAM, {changing}, {"VELTO_OUTPUT=wav:" + out, "VELTO_TRACE="});
    ASSERT_TRUE(testing_support::readSoundFile(out, samples, info));
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, decode(part44).frames() + 2 * decode(part22).frames());
    result = runProgram(VELTO_PROGRAM, {broken}, {"VELTO_OUTPUT=wav:" + out, "VELTO_TRACE=1"});
    EXPECT_NE(result.standardError.find("mpg123_read"), std::string::npos) << result.standardError;
}

}  // namespace
}  // namespace mm
