// WavPack: bit-exact against wvunpack at every depth, float and
// multichannel; the correction file found beside a hybrid file (and only a
// regular file taken for it); speakers from the channel mask; broken files.
#include "tests/fixtures/wavpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mm/decode/wavpack/wavpack_decoder.h"
#include "tests/fixtures/lossless.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using lossless_fixtures::decodeAll;
using lossless_fixtures::decodeFile;
using lossless_fixtures::sameBits;
using lossless_fixtures::tool;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

// VELTO_PROGRAM is a macro the build must define, or this file does not compile; the program it
// names is run in the correction-file test with its output and trace chosen by environment
// variables.
const std::string kVelto = VELTO_PROGRAM;

// A noisy tone by sox: `format` are sox's options for the samples.
void source(const std::string& path, int rate, int channels, std::vector<std::string> format, double seconds) {
    // The format options go after the null input `-n` and before the output path, so sox applies
    // them, like the rate and channel count, to the file it writes.
    std::vector<std::string> arguments = {"-V1", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels)};
    arguments.insert(arguments.end(), format.begin(), format.end());
    arguments.insert(arguments.end(),
                     {path, "synth", std::to_string(seconds), "whitenoise", "sine", "440", "vol", "0.7"});
    tool("sox", arguments);
}

// Each case encodes a fresh sox tone with its wavpack options, then requires the decoder to match
// wvunpack's output bit for bit and, only for lossless cases, the source as well.
TEST(WavpackDecoder, BitExactAgainstWvunpackAtEveryDepthFloatAndHybrid) {
    // `format` is passed to sox for the source, `options` to the encoder, and `lossy` says whether
    // the decoded samples must differ from the source.
    struct Case {
        const char* what;
        int rate, channels;
        std::vector<std::string> format, options;
        bool lossy;
    };
    const Case cases[] = {
        {"8-bit mono", 11025, 1, {"-b", "8"}, {}, false},
        {"16-bit stereo", 44100, 2, {"-b", "16"}, {}, false},
        {"24-bit stereo, extra high", 96000, 2, {"-b", "24"}, {"-hh", "-x3"}, false},
        {"32-bit integer", 48000, 1, {"-b", "32"}, {}, false},
        {"32-bit float", 44100, 2, {"-e", "floating-point", "-b", "32"}, {}, false},
        {"5.1, 16-bit", 48000, 6, {"-b", "16"}, {}, false},
        {"hybrid lossy, 16-bit", 44100, 2, {"-b", "16"}, {"-b3"}, true},
        {"hybrid lossy, 24-bit mono", 44100, 1, {"-b", "24"}, {"-b2.5"}, true},
        {"hybrid lossy float", 44100, 2, {"-e", "floating-point", "-b", "32"}, {"-b4"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new temporary directory per case keeps one case's in.wav, song.wv and ref.wav from
        // being read by the next.
        TempDir dir;
        source(dir.file("in.wav"), c.rate, c.channels, c.format, 0.3);
        wavpack_fixtures::encode(dir.file("in.wav"), dir.file("song.wv"), c.options);
        wavpack_fixtures::reference(dir.file("song.wv"), dir.file("ref.wav"));
        EXPECT_EQ(fixtures::recognisedKind(readFile(dir.file("song.wv"))), "WavPack");
        auto decoded = decodeFile(openWavpackDecoder, dir.file("song.wv"));
        ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
        EXPECT_EQ(decoded.format.sampleRate, c.rate);
        EXPECT_EQ(decoded.format.channels, c.channels);
        std::vector<float> reference = readSoundFile(dir.file("ref.wav"));
        // The frame count is computed in integers, rate times 3 before dividing by 10: 44100 gives
        // 13230 frames, 26460 samples in stereo, and 11025 gives 3307 after truncation.
        EXPECT_EQ(decoded.samples.size(), static_cast<std::size_t>(c.rate * 3 / 10 * c.channels));
        // The decoder must equal wvunpack even for hybrid files with no correction file, so lossy
        // output is checked bit-exact too.
        EXPECT_TRUE(sameBits(decoded.samples, reference));
        // Hybrid files encoded without -c have no correction file, so they must decode lossy; the
        // lossless cases must reproduce the source exactly.
        EXPECT_EQ(sameBits(decoded.samples, readSoundFile(dir.file("in.wav"))), !c.lossy);
    }
}

// A hybrid file plays lossless when its correction file stands beside it
// (its name with the extension .wvc), as wvunpack finds it; only a regular
// file is taken: a directory or a FIFO of that name leaves it lossy, at
// once. The trace says which.
TEST(WavpackDecoder, TheCorrectionFileBesideAHybridFileMakesItLossless) {
    // `name` is the hybrid file the decoder opens, `beside` chooses what stands at its correction
    // path, and `traced` is text the program's trace must contain.
    struct Case {
        const char* what;
        const char* name;    // the hybrid file's name
        const char* beside;  // what stands at "song.wvc" (or "song b.wvc")
        bool lossless;
        const char* traced;
    };
    // The second case renames the hybrid file with a space and another extension, so the
    // correction path must be derived from that name rather than taken as song.wvc.
    const Case cases[] = {
        {"its correction file", "song.wv", "file", true, "hybrid with its correction file: lossless"},
        {"its correction file, the file named for another kind", "song b.mp3", "file", true,
         "hybrid with its correction file: lossless"},
        {"nothing", "song.wv", "", false, "no correction file"},
        {"a directory", "song.wv", "directory", false, "not a regular file"},
        {"a FIFO", "song.wv", "fifo", false, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        source(dir.file("in.wav"), 44100, 2, {"-b", "16"}, 0.3);
        // With -c the encoder writes song.wvc beside song.wv, which the later steps copy or
        // replace.
        wavpack_fixtures::encode(dir.file("in.wav"), dir.file("song.wv"), {"-b3", "-c"});
        // A copy under another name has no correction file beside it, so wvunpack's decode of it
        // is the lossy reference.
        writeFile(dir.file("lossy.wv"), readFile(dir.file("song.wv")));
        wavpack_fixtures::reference(dir.file("lossy.wv"), dir.file("lossy.wav"));
        const std::string wvc = wavpack_fixtures::correctionPath(dir.file(c.name));
        // Only the renamed case needs the hybrid file and its correction copied under the new
        // names; song.wv already has song.wvc.
        if (std::string(c.name) != "song.wv") {
            writeFile(dir.file(c.name), readFile(dir.file("song.wv")));
            writeFile(wvc, readFile(dir.file("song.wvc")));
        }
        std::string beside = c.beside;
        // Every case but "file" removes the correction file first, so that the directory or FIFO
        // can be made at its path.
        if (beside != "file") std::remove(wvc.c_str());
        if (beside == "directory") {
            ASSERT_EQ(mkdir(wvc.c_str(), 0700), 0);
        }
        if (beside == "fifo") {
            // Opening a FIFO for reading blocks until a writer appears, so a decoder that opened
            // this one would hang the test instead of falling back to lossy.
            ASSERT_EQ(mkfifo(wvc.c_str(), 0600), 0);
        }

        // The decoder is opened on the case's name, so the correction path it looks for is derived
        // from that name.
        auto decoded = decodeFile(openWavpackDecoder, dir.file(c.name));
        ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
        const std::string expected = c.lossless ? "in.wav" : "lossy.wav";
        EXPECT_TRUE(sameBits(decoded.samples, readSoundFile(dir.file(expected))));

        const std::string output = dir.file("out.wav");
        // The same file is played by the program, writing a WAV to `output` and its trace to
        // standard error.
        auto run = runProgram(kVelto, {dir.file(c.name)}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE=1"});
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.standardError.find(c.traced), std::string::npos) << run.standardError;
        // The program's output must match the decoder's own samples, lossless or lossy as the case
        // chooses.
        EXPECT_TRUE(sameBits(readSoundFile(output), decoded.samples));
    }
}

// The same from memory: a source with no name has no companion unless one
// is given.
TEST(WavpackDecoder, AMemorySourceHasACorrectionFileOnlyWhenGivenOne) {
    TempDir dir;
    source(dir.file("in.wav"), 22050, 1, {"-b", "16"}, 0.2);
    wavpack_fixtures::encode(dir.file("in.wav"), dir.file("song.wv"), {"-b3", "-c"});
    const std::string file = readFile(dir.file("song.wv")), correction = readFile(dir.file("song.wvc"));
    // A memory source has no path, so nothing beside it can be found; both sources share the same
    // bytes and differ only in the companion.
    MemorySource alone(file.data(), file.size());
    MemorySource accompanied(file.data(), file.size());
    // The companion is given by its extension, ".wvc", standing in for the file that would sit
    // beside a named file.
    accompanied.addCompanion(".wvc", correction.data(), correction.size());
    EXPECT_FALSE(sameBits(decodeAll(openWavpackDecoder, alone).samples, readSoundFile(dir.file("in.wav"))));
    EXPECT_TRUE(sameBits(decodeAll(openWavpackDecoder, accompanied).samples, readSoundFile(dir.file("in.wav"))));
}

TEST(WavpackDecoder, SpeakersComeFromTheChannelMask) {
    using S = Speaker;
    // With `order` null the source is a WAV file whose channel mask sox writes; otherwise raw
    // samples are encoded with that channel order.
    struct Case {
        int channels;
        const char* order;  // wavpack's, for raw samples; nullptr: a WAV file's own mask
        std::vector<Speaker> speakers;
    };
    // "..." leaves the third channel with no speaker position, which must come out as kUnnamed.
    const Case cases[] = {
        {6, nullptr, {S::kFrontLeft, S::kFrontRight, S::kFrontCenter, S::kLowFrequency, S::kBackLeft, S::kBackRight}},
        {3, "FL,FR,LFE", {S::kFrontLeft, S::kFrontRight, S::kLowFrequency}},
        {4, "FL,FR,SL,SR", {S::kFrontLeft, S::kFrontRight, S::kSideLeft, S::kSideRight}},
        {3, "FL,FR,...", {S::kFrontLeft, S::kFrontRight, S::kUnnamed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order == nullptr ? "WAV's mask" : c.order);
        TempDir dir;
        // Raw input carries no mask, so the encoder takes the speakers from --channel-order alone.
        const std::string in = dir.file(c.order == nullptr ? "in.wav" : "in.raw");
        source(in, 8000, c.channels, {"-b", "16", "-e", "signed"}, 0.1);
        std::vector<std::string> options;
        // The raw format here must match what sox wrote: 8000 Hz, 16-bit signed, the case's
        // channel count, little-endian.
        if (c.order != nullptr)
            options = {"--raw-pcm=8000,16s," + std::to_string(c.channels) + ",le",
                       std::string("--channel-order=") + c.order};
        wavpack_fixtures::encode(in, dir.file("song.wv"), options);
        auto decoded = decodeFile(openWavpackDecoder, dir.file("song.wv"));
        ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
        ASSERT_EQ(decoded.format.channels, c.channels);
        for (int i = 0; i < c.channels; ++i)
            EXPECT_EQ(decoded.format.speaker(i), c.speakers[static_cast<std::size_t>(i)]) << "channel " << i;
    }
}

// A file cut short plays its whole blocks; one of no length in its header
// (encoded to a pipe) plays to its end; a block failing its checksum (a
// sample count changed in the first header) is dropped, the rest play; a
// correction file alone is refused.
TEST(WavpackDecoder, BrokenFilesPlayWhatTheyHoldOrAreRefused) {
    TempDir dir;
    source(dir.file("in.wav"), 44100, 2, {"-b", "16"}, 1.0);
    // A block size of 4410 at 44100 Hz splits the one-second source into 10 blocks, which the
    // dropped-block check below counts on.
    wavpack_fixtures::encode(dir.file("in.wav"), dir.file("song.wv"), {"--blocksize=4410", "-b3", "-c"});
    const std::string file = readFile(dir.file("song.wv"));
    MemorySource wholeSource(file.data(), file.size());
    const std::vector<float> whole = decodeAll(openWavpackDecoder, wholeSource).samples;
    // One second of stereo: 44100 frames times 2 channels is 88200 samples.
    ASSERT_EQ(whole.size(), 44100u * 2);

    // Half the bytes leave some whole blocks and one cut block; only the whole ones may play.
    MemorySource cut(file.data(), file.size() / 2);
    auto half = decodeAll(openWavpackDecoder, cut);
    EXPECT_FALSE(half.error.failed()) << half.error.reason;
    EXPECT_GT(half.samples.size(), whole.size() / 4);
    EXPECT_LT(half.samples.size(), whole.size());
    // What plays from the cut file must be an exact prefix of the whole decode.
    EXPECT_TRUE(std::equal(half.samples.begin(), half.samples.end(), whole.begin()));

    // Writing to standard output, the encoder cannot seek back to fill in the total length; the
    // raw input has no header, so --raw-pcm's default format must match the source for the
    // comparison below to hold.
    tool("bash", {"-c", "sox '" + dir.file("in.wav") + "' -t raw - | wavpack -q -y --raw-pcm - -o - >'" +
                            dir.file("piped.wv") + "' 2>/dev/null"});
    const std::string piped = readFile(dir.file("piped.wv"));
    // Bytes 12 to 15 of the first block header hold the total sample count; all 0xFF marks it as
    // unknown.
    ASSERT_EQ(piped.substr(12, 4), std::string(4, '\xFF'));  // no length
    auto unknown = decodeFile(openWavpackDecoder, dir.file("piped.wv"));
    EXPECT_FALSE(unknown.error.failed()) << unknown.error.reason;
    EXPECT_TRUE(sameBits(unknown.samples, readSoundFile(dir.file("in.wav"))));

    std::string lying = file;
    // Byte 14 is the third byte of the little-endian count: 44100 is 0x00AC44, and setting that
    // byte to 6 gives 0x06AC44, 437316, which breaks the first block's checksum.
    lying[14] = static_cast<char>(0x06);  // 44100 frames becomes 437316
    MemorySource lyingSource(lying.data(), lying.size());
    auto lied = decodeAll(openWavpackDecoder, lyingSource);
    EXPECT_FALSE(lied.error.failed()) << lied.error.reason;
    // With the first of 10 blocks dropped, 9 remain: 39690 frames, 79380 samples.
    EXPECT_EQ(lied.samples.size(), whole.size() * 9 / 10);

    const std::string correction = readFile(dir.file("song.wvc"));
    // A correction file's bytes alone, with no hybrid file, must fail to open and yield no
    // samples.
    MemorySource alone(correction.data(), correction.size());
    auto refused = decodeAll(openWavpackDecoder, alone);
    EXPECT_TRUE(refused.error.failed());
    EXPECT_TRUE(refused.samples.empty());
}

}  // namespace
}  // namespace mm
