// AIFF, AIFF-C, Sun AU, CAF and 8SVX through the libsndfile decoder:
// recognised by content, bit-exact against the encoder's input (or, for the
// companded and float files, the writer's own decoding), and through the
// real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mm/decode/sndfile/sndfile_decoder.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/lossless.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using fixtures::recognisedKind;
using lossless_fixtures::decodeFile;
using lossless_fixtures::noise;
using lossless_fixtures::sameBits;
using lossless_fixtures::tool;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

using fixtures::be32;

TEST(SndfileRecognise, SignaturesAndTraps) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;
    };
    const std::string cafDesc = std::string("caff\0\x01\0\0desc", 12);
    const Case cases[] = {
        {"AIFF", "FORM" + be32(100) + "AIFFCOMM", "AIFF"},
        {"AIFF-C", "FORM" + be32(100) + "AIFCFVER", "AIFF"},
        {"Sun AU", ".snd" + be32(24) + be32(0xFFFFFFFF) + be32(3) + be32(8000) + be32(1), "Sun AU"},
        {"Sun AU, little-endian", std::string("dns.\x20\0\0\0\0\0\0\0\x03\0\0\0\x40\x1f\0\0\x01\0\0\0", 24), "Sun AU"},
        {"CAF", cafDesc + std::string(40, '\0'), "CAF"},
        {"8SVX", "FORM" + be32(100) + "8SVXVHDR", "8SVX"},
        {"16SV", "FORM" + be32(100) + "16SVVHDR", "8SVX"},
        {"IFF picture", "FORM" + be32(100) + "ILBMBMHD", ""},
        {"8SVX without VHDR first", "FORM" + be32(100) + "8SVXBODY", ""},
        {"AU header inside its own header", ".snd" + be32(8) + be32(0) + be32(3) + be32(8000) + be32(1), ""},
        {"AU of encoding 0", ".snd" + be32(24) + be32(0) + be32(0) + be32(8000) + be32(1), ""},
        {"AU cut before its header ends", ".snd" + be32(24), ""},
        {"CAF version 2", std::string("caff\0\x02\0\0desc", 12), ""},
        {"text starting .snd", ".snd files are what Sun workstations played\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.bytes), c.kind) << c.name;
}

// Copies the sound file `from` into `to` in `format`, by libsndfile.
void writeWithLibsndfile(const std::string& from, const std::string& to, int format) {
    SF_INFO info;
    std::vector<float> samples;
    ASSERT_TRUE(readSoundFile(from, samples, info));
    info.format = format;
    SNDFILE* file = sf_open(to.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / info.channels);
    sf_close(file);
}

TEST(SndfileKinds, BitExactAgainstTheEncodersInput) {
    TempDir dir;
    noise(dir.file("s16.wav"), 44100, 2, 16, 0.5);
    noise(dir.file("s24x6.wav"), 48000, 6, 24, 0.3);
    noise(dir.file("s32.wav"), 48000, 2, 32, 0.3);
    noise(dir.file("s8.wav"), 22050, 1, 8, 0.3);
    tool("sox", {"-V1", "-n", "-r", "8000", "-c", "1", "-b", "8", dir.file("odd.wav"), "synth", "1001s", "whitenoise"});
    auto sox = [&](const std::string& in, const std::string& out, std::vector<std::string> options = {}) {
        std::vector<std::string> arguments = {"-V1", dir.file(in)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(dir.file(out));
        tool("sox", arguments);
    };
    auto ffmpeg = [&](const std::string& in, const std::string& codec, const std::string& out) {
        tool("ffmpeg", {"-loglevel", "error", "-y", "-i", dir.file(in), "-c:a", codec, dir.file(out)});
    };
    sox("s16.wav", "16-bit.aiff");
    sox("s24x6.wav", "24-bit 6 channels.aiff");
    ffmpeg("s16.wav", "pcm_s16le", "little-endian sowt.aifc");
    ffmpeg("s32.wav", "pcm_f32be", "float.aifc");
    ffmpeg("s16.wav", "pcm_alaw", "a-law.aifc");
    sox("s24x6.wav", "24-bit 6 channels.au");
    sox("s16.wav", "mu-law.au", {"-e", "mu-law"});
    ffmpeg("s16.wav", "pcm_s16be", "16-bit.caf");
    ffmpeg("s24x6.wav", "pcm_s24le", "24-bit little-endian 6 channels.caf");
    ffmpeg("s16.wav", "alac", "alac ffmpeg.caf");
    ffmpeg("s24x6.wav", "alac", "alac ffmpeg 24-bit 6 channels.caf");
    writeWithLibsndfile(dir.file("s16.wav"), dir.file("alac libsndfile.caf"), SF_FORMAT_CAF | SF_FORMAT_ALAC_16);
    sox("s8.wav", "8-bit.8svx");
    sox("odd.wav", "odd body.8svx");
    // An odd SSND with its pad byte, then an odd-sized chunk after the sound.
    sox("odd.wav", "odd.aiff");
    writeFile(dir.file("odd then a chunk.aiff"), readFile(dir.file("odd.aiff")) + std::string("ANNO\0\0\0\x03"
                                                                                              "abc\0",
                                                                                              12));

    struct Case {
        const char* file;
        const char* reference;  // the encoder's input; nullptr: the writer's decoding
    };
    const Case cases[] = {
        {"16-bit.aiff", "s16.wav"},
        {"24-bit 6 channels.aiff", "s24x6.wav"},
        {"little-endian sowt.aifc", "s16.wav"},
        {"float.aifc", nullptr},
        {"a-law.aifc", nullptr},
        {"24-bit 6 channels.au", "s24x6.wav"},
        {"mu-law.au", nullptr},
        {"16-bit.caf", "s16.wav"},
        {"24-bit little-endian 6 channels.caf", "s24x6.wav"},
        {"alac ffmpeg.caf", "s16.wav"},
        {"alac ffmpeg 24-bit 6 channels.caf", "s24x6.wav"},
        {"alac libsndfile.caf", "s16.wav"},
        {"8-bit.8svx", "s8.wav"},
        {"odd body.8svx", "odd.wav"},
        {"odd then a chunk.aiff", "odd.wav"},
    };
    for (const Case& c : cases) {
        std::string reference = c.reference ? dir.file(c.reference) : dir.file(std::string(c.file) + ".ref.wav");
        // The companded and float files are decoded by the program that wrote them.
        if (!c.reference && std::string(c.file).ends_with(".aifc"))
            ffmpeg(c.file, "pcm_f32le", std::string(c.file) + ".ref.wav");
        else if (!c.reference)
            sox(c.file, std::string(c.file) + ".ref.wav", {"-e", "floating-point", "-b", "32"});
        auto decoded = decodeFile(openSndfileDecoder, dir.file(c.file));
        EXPECT_FALSE(decoded.error.failed()) << c.file << ": " << decoded.error.reason;
        std::vector<float> expected = readSoundFile(reference);
        ASSERT_FALSE(expected.empty()) << c.file;
        EXPECT_TRUE(sameBits(decoded.samples, expected))
            << c.file << ": " << decoded.samples.size() << " vs " << expected.size() << " samples";
    }
}

TEST(SndfileKinds, LibraryMessagesNeverReachTheProgramsOutput) {
    // An ALAC file with a broken packet table (found by the fuzz target),
    // on which libsndfile prints "Ooops!" to standard output.
    const std::string file = std::string(VELTO_SOURCE_DIR) + "/fuzz/corpus/sndfile/alac-broken-packet-table.caf";
    auto quiet = runProgram(kVelto, {file}, {"VELTO_OUTPUT=null", "VELTO_TRACE="});
    EXPECT_EQ(quiet.exitStatus, 2);
    EXPECT_EQ(quiet.standardOutput, "");
    EXPECT_EQ(quiet.standardError, "");
    auto traced = runProgram(kVelto, {file}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
    EXPECT_EQ(traced.standardOutput, "");
    EXPECT_NE(traced.standardError.find("Ooops"), std::string::npos) << traced.standardError;
}

}  // namespace
}  // namespace mm
