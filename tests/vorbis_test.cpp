// Ogg recognition (Vorbis and Opus rows), and the Vorbis decoder against
// libvorbisfile's own command-line decoder on files oggenc makes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mm/decode/recognition.h"
#include "mm/decode/vorbis/vorbis_decoder.h"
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

const std::string kVelto = VELTO_PROGRAM;

// The kind the layer's table of recognisers gives `bytes`; "" for none.
std::string recognisedKind(const std::string& bytes) {
    MemorySource source(bytes.data(), bytes.size());
    Error error;
    const DecoderRow* row = recogniseFile(source, error);
    return row == nullptr ? "" : row->kind;
}

// The first bytes of a file an encoder makes from a short tone.
std::string encodedHead(const std::string& tool, const std::string& extension) {
    TempDir dir;
    // 4800 frames at 48000 Hz is a tenth of a second of a 440 Hz tone, enough for the encoder to
    // write its header pages.
    writeTones(dir.file("in.wav"), 48000, {440}, 4800);
    // oggenc takes its output through -o, while the other tool takes input and output as
    // positional arguments.
    if (tool == "oggenc")
        runTool(tool, {"-Q", "-o", dir.file("out" + extension), dir.file("in.wav")});
    else
        runTool(tool, {"--quiet", dir.file("in.wav"), dir.file("out" + extension)});
    return readFile(dir.file("out" + extension));
}

TEST(OggRecognise, TakesVorbisAndOpusByTheirFirstPacket) {
    // A Vorbis identification header is 30 bytes: packet type 1 and "vorbis" take 7, and 23 zero
    // bytes pad it to full length.
    const std::string vorbisId = "\x01vorbis" + std::string(23, '\0');
    // 19 bytes, the shortest OpusHead: 8 bytes of magic, version 1, channel count 2, then nine
    // zero bytes.
    const std::string opusHead = "OpusHead\x01\x02" + std::string(9, '\0');
    struct Case {
        std::string name;
        std::string bytes;
        std::string kind;
    };
    // Speex (8-byte magic, 80 bytes in all), Theora (42 bytes) and Ogg FLAC are well-formed first
    // packets of other codecs. The cut-short, wrong-version, wrong-flag and misplaced-magic rows
    // check the page and packet parsing itself.
    const Case cases[] = {
        {"oggenc's file", encodedHead("oggenc", ".ogg"), "Ogg Vorbis"},
        {"opusenc's file", encodedHead("opusenc", ".opus"), "Ogg Opus"},
        {"Vorbis page", oggPage(vorbisId), "Ogg Vorbis"},
        {"Opus page", oggPage(opusHead), "Ogg Opus"},
        {"Vorbis on a first and last page", oggPage(vorbisId, 0, 0x06), "Ogg Vorbis"},
        {"Speex", oggPage("Speex   1.2" + std::string(69, '\0')), ""},
        {"Theora", oggPage("\x80theora" + std::string(35, '\0')), ""},
        {"Ogg FLAC",
         oggPage("\x7f"
                 "FLAC\x01\x00\x00\x01" +
                 std::string(42, '\0')),
         ""},
        {"OggS alone", "OggS", ""},
        {"page header cut short", oggPage(vorbisId).substr(0, 26), ""},
        {"lacing cut short", oggPage(vorbisId).substr(0, 27), ""},
        {"version 1", oggPage(vorbisId, 1), ""},
        {"not a first page", oggPage(vorbisId, 0, 0x00), ""},
        {"a continued packet", oggPage(vorbisId, 0, 0x03), ""},
        {"packet shorter than its magic", oggPage("\x01vorb") + "is", ""},
        {"magic at the wrong place", oggPage("x\x01vorbis" + std::string(22, '\0')), ""},
        {"OpusTags first", oggPage("OpusTags" + std::string(8, '\0')), ""},
    };
    for (const Case& c : cases) {
        std::string kind = recognisedKind(c.bytes);
        if (c.kind.empty())
            EXPECT_TRUE(kind != "Ogg Vorbis" && kind != "Ogg Opus") << c.name << ": " << kind;
        else
            EXPECT_EQ(kind, c.kind) << c.name;
    }
}

TEST(OggRecognise, RandomPagesAreRefused) {
    // Random pages behind a valid page start, so that every one reaches the
    // lacing and the packet; and fully random heads.
    unsigned state = 99;
    // A linear congruential step with a fixed seed, so every run feeds the same 2000 inputs; the
    // shift and the cast to char keep bits 16 to 23 of the state as the byte.
    auto next = [&state] { return static_cast<char>((state = state * 1103515245u + 12345u) >> 16); };
    int pastPageStart = 0;
    for (int i = 0; i < 2000; ++i) {
        // Lengths cycle from 0 to 299 bytes, so short and empty inputs are tried as well as ones
        // long enough to hold lacing and a packet.
        std::string bytes(static_cast<std::size_t>(i % 300), '\0');
        for (char& byte : bytes) byte = next();
        // Only even rounds get the capture pattern "OggS", stream structure version 0 and header
        // type 0x02 (beginning of stream), so those inputs pass the page-start check and the
        // parser must refuse them later.
        if (i % 2 == 0) bytes = std::string("OggS\0\x02", 6) + bytes;
        // Counts inputs past the 27-byte fixed Ogg page header. Only even rounds with i % 300 of
        // at least 22 surely count: of the 1000 even rounds, 7 cycles × 11 even residues below 22
        // = 77 are too short, leaving 923, which is why 900 is the floor below.
        pastPageStart += bytes.size() > 27 && bytes.compare(0, 4, "OggS") == 0;
        // Any kind containing "Ogg " fails, not just Vorbis or Opus, so no Ogg recogniser may
        // claim random data.
        EXPECT_EQ(recognisedKind(bytes).find("Ogg "), std::string::npos) << i;
    }
    EXPECT_GT(pastPageStart, 900);
}

std::vector<float> decodeVorbis(const std::string& path, StreamFormat& format, Error& error) {
    return decodeBytes(openVorbisDecoder, readFile(path), format, error);
}

TEST(VorbisDecoder, AgreesWithOggdecInLengthAndSamples) {
    struct Case {
        int rate;
        std::vector<double> tones;
        int frames;
    };
    const Case cases[] = {
        {44100, {440}, 44100}, {48000, {440, 1234}, 30001}, {8000, {300, 500}, 999},  // shorter than one output block
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string name = std::to_string(c.rate) + " Hz, " + std::to_string(c.tones.size()) + " channels";
        writeTones(dir.file("in.wav"), c.rate, c.tones, c.frames);
        runTool("oggenc", {"-Q", "-o", dir.file("in.ogg"), dir.file("in.wav")});
        runTool("oggdec", {"-Q", "-o", dir.file("reference.wav"), dir.file("in.ogg")});
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeVorbis(dir.file("in.ogg"), format, error);
        EXPECT_FALSE(error.failed()) << error.reason;
        EXPECT_EQ(format.sampleRate, c.rate);
        EXPECT_EQ(format.channels, static_cast<int>(c.tones.size()));
        // Interleaved samples must equal frames × channels exactly, e.g. 30001 × 2 = 60002, so the
        // decoder may add no padding at either end and may drop no frames.
        EXPECT_EQ(decoded.size(), static_cast<std::size_t>(c.frames) * c.tones.size()) << name;
        // oggdec writes 16-bit samples, rounded.
        std::vector<float> reference = readSoundFile(dir.file("reference.wav"));
        ASSERT_EQ(reference.size(), decoded.size()) << name;
        // The bound allows one 16-bit quantisation step between the float output and oggdec's
        // rounded samples.
        EXPECT_LE(maxDifference(decoded, reference), 1.0 / 32768) << name;
    }
}

TEST(VorbisDecoder, PutsEachChannelOnItsSpeaker) { expectTonesOnTheirSpeakers(openVorbisDecoder, "oggenc", ".ogg"); }

void encodeVorbis(const std::string& wav, const std::string& ogg, int serial) {
    // oggenc's -s sets the stream's serial number, so callers can give each link of a chain its
    // own.
    runTool("oggenc", {"-Q", "-s", std::to_string(serial), "-o", ogg, wav});
}

TEST(VorbisDecoder, EachLinkOfAChainPlaysAsAloneInItsOwnFormat) {
    struct Case {
        std::string name;
        ChainLink first, second;
    };
    // Each case pairs a first and a second link that differ in length, rate or channel count. Odd
    // frame counts such as 22051 check that a link's end is not rounded to a block.
    const Case cases[] = {
        {"same format", {44100, {440, 660}, 44100}, {44100, {550, 770}, 22051}},
        // libvorbisfile 1.3.7, opened to seek, started at the second link.
        {"short first link", {44100, {440}, 1500}, {44100, {550}, 30000}},
        {"mono at half the rate", {44100, {440, 660}, 30000}, {22050, {550}, 11025}},
        {"5.1 after stereo", {48000, {440, 660}, 24000}, {48000, {500, 700, 900, 80, 1100, 1300}, 12000}},
        {"stereo at 32 kHz after mono at 48 kHz", {48000, {440}, 24000}, {32000, {550, 770}, 16001}},
    };
    for (const Case& c : cases) expectLinksPlayAsAlone(openVorbisDecoder, encodeVorbis, c.name, c.first, c.second);
}

TEST(VorbisDecoder, LongChainIsReadAsItComesWithFlatMemory) {
    expectLongChainReadAsItComes(openVorbisDecoder, encodeVorbis, {44100, {440, 660}, 4410}, {22050, {550}, 2205}, 300);
}

TEST(VorbisDecoder, TruncatedFilePlaysTheFramesItHolds) {
    TempDir dir;
    writeTones(dir.file("in.wav"), 44100, {440, 660}, 88200);
    runTool("oggenc", {"-Q", "-o", dir.file("in.ogg"), dir.file("in.wav")});
    // 88200 frames at 44100 Hz is two seconds of stereo, so cuts at many places fall inside audio
    // pages and not only inside headers.
    expectCutsPlayTheFramesTheyHold(openVorbisDecoder, readFile(dir.file("in.ogg")));
}

TEST(VorbisDecoder, RefusesBrokenHeadersWithTheLibrarysWords) {
    TempDir dir;
    writeTones(dir.file("in.wav"), 44100, {440}, 4410);
    runTool("oggenc", {"-Q", "-o", dir.file("in.ogg"), dir.file("in.wav")});
    std::string whole = readFile(dir.file("in.ogg"));
    // Fixed-seed pseudo-random bytes, made the same way as in the recognition test, so the failure
    // is repeatable.
    std::string garbage(5000, '\0');
    unsigned state = 3;
    for (char& byte : garbage) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    struct Case {
        std::string name;
        std::string bytes;
        MciError code;
    };
    // The first row passes recognition with a valid identification page but has no comment or
    // setup headers after it.
    const Case cases[] = {
        {"first page, then garbage", oggPage("\x01vorbis" + std::string(23, '\0')) + garbage, kMciBadFormat},
        {"cut inside the headers", whole.substr(0, 100), kMciBadFormat},
        {"headers only", whole.substr(0, 58), kMciBadFormat},
    };
    for (const Case& c : cases) {
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeBytes(openVorbisDecoder, c.bytes, format, error);
        EXPECT_TRUE(decoded.empty()) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name << ": " << error.reason;
        // The refusal must name libvorbisfile, so a user can tell the library refused the file,
        // not the recogniser.
        EXPECT_NE(std::string(error.reason).find("libvorbisfile"), std::string::npos) << error.reason;
    }
}

TEST(VorbisPlayback, ChainPlaysJoinedInTheFirstLinksFormat) {
    const ProgramChainCase cases[] = {
        {"mono at half the rate after stereo",
         {44100, {440, 660}, 44100},
         {22050, {550}, 11025},
         {550, 550},
         {440, 660}},
        {"5.1 after stereo",
         {48000, {440, 660}, 24000},
         {48000, {500, 700, 900, 80, 1100, 1300}, 12000},
         {500, 700},
         {700, 500}},
        {"stereo at 32 kHz after mono at 48 kHz", {48000, {440}, 24000}, {32000, {550, 770}, 16002}, {550}, {440}},
    };
    for (const ProgramChainCase& c : cases)
        expectChainPlaysJoinedThroughTheProgram(kVelto, openVorbisDecoder, encodeVorbis, ".ogg", c);
}

TEST(VorbisPlayback, LongChainEndsWithAStatusWhenMemoryRunsShort) {
#ifdef VELTO_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limits leave";
#endif
    expectLongChainEndsWithAStatusUnderMemoryLimits(kVelto, encodeVorbis, ".ogg", 1000);
}

TEST(VorbisPlayback, FileOutputHoldsTheDecodedSamplesAndRefusedFilesAreQuiet) {
    TempDir dir;
    // The input name holds non-ASCII bytes and a space, so the path must reach the program and
    // decoder unaltered.
    std::string input = dir.file("caf\xc3\xa9 chime.ogg"), output = dir.file("out.wav");
    writeTones(dir.file("in.wav"), 44100, {440, 660}, 22050);
    runTool("oggenc", {"-Q", "-o", input, dir.file("in.wav")});
    auto result = runProgram(kVelto, {input}, {"VELTO_OUTPUT=wav:" + output});
    // The same status 2 is expected here, after a full play, as for the refused files below.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    StreamFormat format;
    Error error;
    std::vector<float> expected = decodeVorbis(input, format, error);
    std::vector<float> played = readSoundFile(output);
    ASSERT_EQ(played.size(), expected.size());
    // Exact equality: the file output must hold the very values an in-process decode of the same
    // input gives.
    EXPECT_EQ(maxDifference(played, expected), 0.0);

    std::string random(3000, '\0');
    unsigned state = 5;
    for (char& byte : random) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    writeFile(dir.file("random.ogg"), random);
    writeFile(dir.file("speex.ogg"), oggPage("Speex   1.2" + std::string(69, '\0')));
    writeFile(dir.file("broken.ogg"), readFile(input).substr(0, 100));
    const std::pair<std::string, std::string> refused[] = {
        {"random.ogg", "not a file of any kind that plays"},
        {"speex.ogg", "not a file of any kind that plays"},
        {"broken.ogg", "libvorbisfile refuses it"},
    };
    for (const auto& [file, reason] : refused) {
        // Removing the output first means the empty check below cannot pass or fail because of a
        // file left by an earlier run.
        std::remove(output.c_str());
        auto quiet = runProgram(kVelto, {dir.file(file)}, {"VELTO_OUTPUT=wav:" + output});
        EXPECT_EQ(quiet.exitStatus, 2) << file;
        EXPECT_EQ(quiet.standardOutput + quiet.standardError, "") << file;
        EXPECT_TRUE(readSoundFile(output).empty()) << file;
        // A second run with null output and tracing shows the reason on standard error, since the
        // quiet run must print nothing.
        auto traced = runProgram(kVelto, {dir.file(file)}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
        EXPECT_NE(traced.standardError.find(reason), std::string::npos) << file << "\n" << traced.standardError;
    }
}

}  // namespace
}  // namespace mm
