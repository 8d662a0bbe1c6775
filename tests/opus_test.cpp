// The Opus decoder against libopus's own command-line decoder on files
// opusenc makes: exact lengths (pre-skip and end trimming), channels,
// chains, broken files, and the real program.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mm/decode/opus/opus_decoder.h"
#include "tests/ogg_fixtures.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using namespace ogg_fixtures;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

// Path of the program under test, taken from the build's VELTO_PROGRAM; the playback tests below
// run it on an input file and expect exit status 2 with nothing written to stdout or stderr.
const std::string kVelto = VELTO_PROGRAM;

// Reads the whole file into memory and decodes it in 1000-frame blocks through decodeBytes, which
// also expects the stream to keep one format; `format` and `error` are filled from the decoder.
std::vector<float> decodeOpus(const std::string& path, StreamFormat& format, Error& error) {
    return decodeBytes(openOpusDecoder, readFile(path), format, error);
}

// `maxDelayMs` bounds how much sound one Ogg page holds (opusenc's default
// is a second).
void encodeOpus(const std::string& wav, const std::string& opus, int serial = 1, int maxDelayMs = 1000) {
    // A non-zero exit from opusenc fails the calling test; distinct `serial` values let separately
    // encoded links be joined into one chain.
    runTool("opusenc",
            {"--quiet", "--serial", std::to_string(serial), "--max-delay", std::to_string(maxDelayMs), wav, opus});
}

// Our decoder always outputs 48 kHz, so the expected length is the input's duration at 48 kHz. For
// example, 44100 frames at 44.1 kHz become 48000, and 1601 frames at 16 kHz become 1601 * 3 =
// 4803.
TEST(OpusDecoder, LengthIsTheEncodersInputAt48kHzAndSamplesAgreeWithOpusdec) {
    struct Case {
        int rate;
        std::vector<double> tones;
        int frames;
        std::size_t framesAt48k;
    };
    const Case cases[] = {
        {48000, {440}, 48000, 48000},
        {48000, {440, 1234}, 30001, 30001},
        {44100, {440, 660}, 44100, 48000},
        {16000, {300}, 1601, 4803},  // shorter than the encoder's pre-skip plus one packet
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string name = std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames";
        writeTones(dir.file("in.wav"), c.rate, c.tones, c.frames);
        encodeOpus(dir.file("in.wav"), dir.file("in.opus"));
        // opusdec is told to resample to 48 kHz as float, so its output lines up sample for sample
        // with ours.
        runTool("opusdec", {"--quiet", "--float", "--rate", "48000", dir.file("in.opus"), dir.file("reference.wav")});
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeOpus(dir.file("in.opus"), format, error);
        EXPECT_FALSE(error.failed()) << error.reason;
        EXPECT_EQ(format.sampleRate, 48000);
        EXPECT_EQ(format.channels, static_cast<int>(c.tones.size()));
        // Stereo at 44.1 kHz: 48000 frames * 2 channels gives 96000 samples, with pre-skip removed
        // and the end trimmed to the input.
        EXPECT_EQ(decoded.size(), c.framesAt48k * c.tones.size()) << name;
        std::vector<float> reference = readSoundFile(dir.file("reference.wav"));
        ASSERT_EQ(reference.size(), decoded.size()) << name;
        EXPECT_LE(maxDifference(decoded, reference), 1e-5) << name;
    }
}

TEST(OpusDecoder, AppliesTheHeadersOutputGainAsOpusdecDoes) {
    TempDir dir;
    writeTones(dir.file("in.wav"), 48000, {440, 660}, 9600);
    encodeOpus(dir.file("in.wav"), dir.file("plain.opus"));
    std::string bytes = readFile(dir.file("plain.opus"));
    // The first page holds only the OpusHead packet, which starts at 28
    // (one lacing value); its output gain (Q7.8 dB, little-endian) at 16.
    constexpr std::size_t kHead = 28, kGainAt = kHead + 16;
    ASSERT_EQ(bytes.compare(kHead, 8, "OpusHead"), 0);
    // In Q7.8 format, 6 * 256 = 1536 means +6.0 dB; it is written low byte first at offset 44.
    const std::int16_t gain = 6 * 256;  // +6 dB
    bytes[kGainAt] = static_cast<char>(gain & 0xFF);
    bytes[kGainAt + 1] = static_cast<char>(gain >> 8);
    // Recomputes the first page's CRC over its changed bytes, so the edited page still passes its
    // checksum.
    sealPage(bytes, 0);
    writeFile(dir.file("louder.opus"), bytes);
    runTool("opusdec", {"--quiet", "--float", "--rate", "48000", dir.file("louder.opus"), dir.file("reference.wav")});

    StreamFormat format;
    Error error;
    std::vector<float> plain = decodeOpus(dir.file("plain.opus"), format, error);
    // The shared `format` and `error` are overwritten by this second decode; only the sample
    // vectors are compared.
    std::vector<float> louder = decodeOpus(dir.file("louder.opus"), format, error);
    ASSERT_EQ(louder.size(), plain.size());
    std::vector<float> reference = readSoundFile(dir.file("reference.wav"));
    ASSERT_EQ(reference.size(), louder.size());
    EXPECT_LE(maxDifference(louder, reference), 1e-5);
    double plainEnergy = 0, louderEnergy = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plainEnergy += plain[i] * plain[i];
        louderEnergy += louder[i] * louder[i];
    }
    // A gain of +6 dB multiplies amplitude by about 1.995 and energy by about 3.98, and 10 *
    // log10(3.98) is about 6.0. The check allows 0.05 dB either way.
    EXPECT_NEAR(10 * std::log10(louderEnergy / plainEnergy), 6.0, 0.05);
}

TEST(OpusDecoder, PutsEachChannelOnItsSpeaker) { expectTonesOnTheirSpeakers(openOpusDecoder, "opusenc", ".opus"); }

TEST(OpusDecoder, EachLinkOfAChainPlaysAsAloneInItsOwnFormat) {
    struct Case {
        std::string name;
        ChainLink first, second;
    };
    const Case cases[] = {
        {"same format", {48000, {440, 660}, 48000}, {48000, {550, 770}, 24001}},
        {"short first link", {48000, {440}, 1500}, {48000, {550}, 30000}},
        {"mono at 16 kHz after stereo", {48000, {440, 660}, 24000}, {16000, {550}, 8000}},
        {"5.1 after stereo", {48000, {440, 660}, 24000}, {48000, {500, 700, 900, 80, 1100, 1300}, 12000}},
        {"stereo after mono", {48000, {440}, 24000}, {48000, {550, 770}, 12000}},
    };
    // A lambda with no captures converts to the EncodeFunction pointer; it drops `maxDelayMs`,
    // leaving it at one second.
    auto encode = [](const std::string& wav, const std::string& opus, int serial) { encodeOpus(wav, opus, serial); };
    for (const Case& c : cases) expectLinksPlayAsAlone(openOpusDecoder, encode, c.name, c.first, c.second);
}

TEST(OpusDecoder, LongChainIsReadAsItComesWithFlatMemory) {
    auto encode = [](const std::string& wav, const std::string& opus, int serial) { encodeOpus(wav, opus, serial); };
    // The links alternate between stereo (4800 frames) and mono (2400 frames). Their shapes
    // differ, so each of the 300 links must come out as its own format change.
    expectLongChainReadAsItComes(openOpusDecoder, encode, {48000, {440, 660}, 4800}, {48000, {550}, 2400}, 300);
}

TEST(OpusDecoder, TruncatedFilePlaysTheFramesItHolds) {
    TempDir dir;
    writeTones(dir.file("in.wav"), 48000, {440, 660}, 96000);
    // Pages of 100 ms, so that each cut keeps most of the sound before it:
    // only whole pages can be read (a page's checksum covers all of it).
    encodeOpus(dir.file("in.wav"), dir.file("in.opus"), 1, 100);
    expectCutsPlayTheFramesTheyHold(openOpusDecoder, readFile(dir.file("in.opus")));
}

TEST(OpusDecoder, RefusesBrokenHeadersWithTheLibrarysWords) {
    TempDir dir;
    writeTones(dir.file("in.wav"), 48000, {440}, 4800);
    encodeOpus(dir.file("in.wav"), dir.file("in.opus"));
    std::string whole = readFile(dir.file("in.opus"));
    // Fixed-seed LCG garbage: every run produces the same 5000 bytes, so failures can be
    // reproduced.
    std::string garbage(5000, '\0');
    unsigned state = 3;
    for (char& byte : garbage) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    struct Case {
        std::string name;
        std::string bytes;
    };
    const Case cases[] = {
        {"first page, then garbage", oggPage("OpusHead\x01\x02" + std::string(9, '\0')) + garbage},
        {"cut inside the headers", whole.substr(0, 60)},
        // Only whole pages are read: a file cut inside its one page of sound
        // holds none.
        {"cut inside the only page of sound", whole.substr(0, whole.size() - 100)},
        {"version 16", oggPage("OpusHead\x10\x02" + std::string(9, '\0')) + whole.substr(47)},
    };
    for (const Case& c : cases) {
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeBytes(openOpusDecoder, c.bytes, format, error);
        EXPECT_TRUE(decoded.empty()) << c.name;
        // Each broken file must be refused as a bad format before any frame comes out. The reason
        // text must name libopusfile, which shows the library's own message is passed on.
        EXPECT_EQ(error.code, kMciBadFormat) << c.name << ": " << error.reason;
        EXPECT_NE(std::string(error.reason).find("libopusfile"), std::string::npos) << error.reason;
    }
}

// For each output channel, `wanted` and `unwanted` give the second link's tone to find and the
// tone to exclude. In "mono after stereo", output stays stereo at 48 kHz; the 8000 mono frames at
// 16 kHz become 24000 frames carrying 550 Hz on both channels and not the first link's 440 or 660.
TEST(OpusPlayback, ChainPlaysJoinedInTheFirstLinksFormat) {
    const ProgramChainCase cases[] = {
        {"mono after stereo", {48000, {440, 660}, 24000}, {16000, {550}, 8000}, {550, 550}, {440, 660}},
        {"5.1 after stereo",
         {48000, {440, 660}, 24000},
         {48000, {500, 700, 900, 80, 1100, 1300}, 12000},
         {500, 700},
         {700, 500}},
        {"stereo after mono", {48000, {440}, 24000}, {48000, {550, 770}, 12000}, {550}, {440}},
    };
    auto encode = [](const std::string& wav, const std::string& opus, int serial) { encodeOpus(wav, opus, serial); };
    for (const ProgramChainCase& c : cases)
        expectChainPlaysJoinedThroughTheProgram(kVelto, openOpusDecoder, encode, ".opus", c);
}

TEST(OpusPlayback, FileOutputHoldsTheDecodedSamples) {
    TempDir dir;
    // A file name containing a space and non-ASCII UTF-8 bytes checks that the program opens such
    // paths.
    std::string input = dir.file("caf\xc3\xa9 chime.opus"), output = dir.file("out.wav");
    writeTones(dir.file("in.wav"), 44100, {440, 660}, 22050);
    encodeOpus(dir.file("in.wav"), input);
    auto result = runProgram(kVelto, {input}, {"VELTO_OUTPUT=wav:" + output});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput + result.standardError, "");
    StreamFormat format;
    Error error;
    std::vector<float> expected = decodeOpus(input, format, error);
    // 22050 frames at 44.1 kHz is half a second, which is 24000 frames at 48 kHz, or 48000 samples
    // for two channels.
    EXPECT_EQ(expected.size(), 24000u * 2);
    SF_INFO info;
    std::vector<float> played;
    ASSERT_TRUE(readSoundFile(output, played, info));
    EXPECT_EQ(info.samplerate, 48000);
    ASSERT_EQ(played.size(), expected.size());
    // The WAV output must match the in-process decode exactly, with no difference allowed.
    EXPECT_EQ(maxDifference(played, expected), 0.0);
}

}  // namespace
}  // namespace mm
