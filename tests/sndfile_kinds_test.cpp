// AIFF, AIFF-C, Sun AU, CAF and 8SVX through the libsndfile decoder:
// recognised by content, bit-exact against the encoder's input (or, for the
// companded and float files, the writer's own decoding), and through the
// real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "mm/decode/sndfile/alac_packets.h"
#include "mm/decode/sndfile/sndfile_decoder.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/caf.h"
#include "tests/fixtures/lossless.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using fixtures::recognisedKind;
using lossless_fixtures::decodeAll;
using lossless_fixtures::decodeFile;
using lossless_fixtures::noise;
using lossless_fixtures::sameBits;
using lossless_fixtures::tool;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

// Path of the built program, fixed at build time; the recognition and decoder tests run
// in-process, and only the library-message and cut-ALAC tests start the real program with it.
const std::string kVelto = VELTO_PROGRAM;

using fixtures::be32;

// Each case is a byte prefix and the kind recognisedKind must report, an empty kind meaning
// refused; the traps share a real signature but break its rules: an IFF form of another type, 8SVX
// whose first chunk is not VHDR, an AU data offset of 8 inside its own 24-byte header, encoding 0,
// a cut header, CAF version 2, and text that starts with ".snd".
TEST(SndfileRecognise, SignaturesAndTraps) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;
    };
    // "caff", version 1 as a big-endian 16-bit number, zero flags, then the 'desc' chunk type; the
    // explicit length of 12 keeps the embedded zero bytes that a plain literal would end at.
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
    // Rate and channel count stay as read from `from`; only the container and encoding change.
    info.format = format;
    SNDFILE* file = sf_open(to.c_str(), SFM_WRITE, &info);
    // sf_strerror(nullptr) reports the error of the last failed open.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // sf_writef_float counts frames, not samples, so the float count is divided by the channels:
    // 2N floats of stereo are N frames.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / info.channels);
    sf_close(file);
}

TEST(SndfileKinds, BitExactAgainstTheEncodersInput) {
    TempDir dir;
    noise(dir.file("s16.wav"), 44100, 2, 16, 0.5);
    noise(dir.file("s24x6.wav"), 48000, 6, 24, 0.3);
    noise(dir.file("s32.wav"), 48000, 2, 32, 0.3);
    noise(dir.file("s8.wav"), 22050, 1, 8, 0.3);
    // 1001 samples of 8-bit mono is 1001 bytes, an odd body, so the 8SVX and AIFF written from it
    // need a pad byte after their sound chunk.
    tool("sox", {"-V1", "-n", "-r", "8000", "-c", "1", "-b", "8", dir.file("odd.wav"), "synth", "1001s", "whitenoise"});
    // Options go between input and output because sox applies format options to the file that
    // follows them, here the output.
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
    // A second ALAC encoder, libsndfile's own, so packets from both writers are read back.
    writeWithLibsndfile(dir.file("s16.wav"), dir.file("alac libsndfile.caf"), SF_FORMAT_CAF | SF_FORMAT_ALAC_16);
    sox("s8.wav", "8-bit.8svx");
    sox("odd.wav", "odd body.8svx");
    // An odd SSND with its pad byte, then an odd-sized chunk after the sound.
    sox("odd.wav", "odd.aiff");
    // Appends an 'ANNO' chunk of declared size 3, "abc" and its pad byte: 8 + 3 + 1 = 12 bytes.
    // The decoder must step over the SSND pad byte and then over this odd chunk, or the comparison
    // below fails.
    writeFile(dir.file("odd then a chunk.aiff"), readFile(dir.file("odd.aiff")) + std::string("ANNO\0\0\0\x03"
                                                                                              "abc\0",
                                                                                              12));

    struct Case {
        const char* file;
        // Lossless files compare with the encoder's own input; float and companded ones have no
        // such input to match, so a reference is decoded for them.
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
        // A reference named after the file plus ".ref.wav" is written just below, before it is
        // read.
        std::string reference = c.reference ? dir.file(c.reference) : dir.file(std::string(c.file) + ".ref.wav");
        // The companded and float files are decoded by the program that wrote them.
        if (!c.reference && std::string(c.file).ends_with(".aifc"))
            ffmpeg(c.file, "pcm_f32le", std::string(c.file) + ".ref.wav");
        else if (!c.reference)
            sox(c.file, std::string(c.file) + ".ref.wav", {"-e", "floating-point", "-b", "32"});
        auto decoded = decodeFile(openSndfileDecoder, dir.file(c.file));
        EXPECT_FALSE(decoded.error.failed()) << c.file << ": " << decoded.error.reason;
        // An empty vector means the reference could not be read, so the loop stops rather than
        // comparing against nothing.
        std::vector<float> expected = readSoundFile(reference);
        ASSERT_FALSE(expected.empty()) << c.file;
        // sameBits asks for equality bit for bit, not within a tolerance, so any rounding in the
        // decoder fails.
        EXPECT_TRUE(sameBits(decoded.samples, expected))
            << c.file << ": " << decoded.samples.size() << " vs " << expected.size() << " samples";
    }
}

TEST(SndfileKinds, PcmCafCutInsideItsDataPlaysWhatIsThere) {
    TempDir dir;
    noise(dir.file("s16.wav"), 44100, 2, 16, 0.5);
    tool("ffmpeg", {"-loglevel", "error", "-y", "-i", dir.file("s16.wav"), "-c:a", "pcm_s16be", dir.file("whole.caf")});
    const std::string bytes = readFile(dir.file("whole.caf"));
    // Offset of the first audio byte in the CAF.
    const std::size_t first = fixtures::cafFirstPacket(bytes);
    const std::size_t frames = 1001;  // and half of the next
    // 16-bit stereo is 4 bytes a frame, so cutting at first + 1001 × 4 + 2 ends half way into
    // frame 1002; only the 1001 whole frames, 2002 samples, are expected.
    writeFile(dir.file("cut.caf"), bytes.substr(0, first + frames * 4 + 2));
    auto decoded = decodeFile(openSndfileDecoder, dir.file("cut.caf"));
    EXPECT_FALSE(decoded.error.failed()) << decoded.error.reason;
    std::vector<float> expected = readSoundFile(dir.file("s16.wav"));
    expected.resize(frames * 2);
    EXPECT_TRUE(sameBits(decoded.samples, expected)) << decoded.samples.size() << " vs " << expected.size();
}

TEST(SndfileKinds, LibraryMessagesNeverReachTheProgramsOutput) {
    // An ALAC file with a broken packet table (found by the fuzz target),
    // on which libsndfile prints "Ooops!" to standard output.
    const std::string file = std::string(VELTO_SOURCE_DIR) + "/fuzz/corpus/sndfile/alac-broken-packet-table.caf";
    // An empty VELTO_TRACE turns tracing off; then neither stream may carry anything, not even the
    // library's own message.
    auto quiet = runProgram(kVelto, {file}, {"VELTO_OUTPUT=null", "VELTO_TRACE="});
    EXPECT_EQ(quiet.exitStatus, 2);
    EXPECT_EQ(quiet.standardOutput, "");
    EXPECT_EQ(quiet.standardError, "");
    // With tracing on the library's message shows on standard error, so the program routes it
    // there rather than losing it or letting it reach standard output.
    auto traced = runProgram(kVelto, {file}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
    EXPECT_EQ(traced.standardOutput, "");
    EXPECT_NE(traced.standardError.find("Ooops"), std::string::npos) << traced.standardError;
}

// ALAC in CAF made by both encoders: ffmpeg writes the packet table after
// the audio, libsndfile (Apple's encoder) before it; compressed frames with
// and without bytes shifted out, escaped frames, one to six channels.
class AlacCaf : public testing::Test {
protected:
    // Runs once before the suite's tests, so every encoder call is paid once; dir_ holds the files
    // until TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        noise(file("mono.wav"), 44100, 1, 16, 1.0);
        noise(file("stereo.wav"), 44100, 2, 16, 1.0);
        noise(file("mono24.wav"), 48000, 1, 24, 0.5);
        noise(file("six24.wav"), 48000, 6, 24, 0.5);
        // Extra options sit after the codec and before the output file, so they set the ALAC
        // encoder's behaviour.
        auto ffmpeg = [](const char* in, const char* out, std::vector<std::string> options = {}) {
            std::vector<std::string> arguments = {"-loglevel", "error", "-y", "-i", file(in), "-c:a", "alac"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            arguments.push_back(file(out));
            tool("ffmpeg", arguments);
        };
        ffmpeg("mono.wav", "ffmpeg mono.caf");
        ffmpeg("stereo.wav", "ffmpeg stereo.caf");
        ffmpeg("six24.wav", "ffmpeg 6 channels 24-bit.caf");
        // Compression level 0 gives the escaped frames the cases name.
        ffmpeg("mono24.wav", "ffmpeg mono 24-bit escaped.caf", {"-compression_level", "0"});
        ffmpeg("stereo.wav", "ffmpeg stereo escaped.caf", {"-compression_level", "0"});
        writeWithLibsndfile(file("stereo.wav"), file("libsndfile stereo.caf"), SF_FORMAT_CAF | SF_FORMAT_ALAC_16);
        // The 20-bit file comes from 24-bit input, so libsndfile drops its low bits while writing;
        // the reference is the file as written, not the WAV.
        writeWithLibsndfile(file("mono24.wav"), file("libsndfile mono 20-bit.caf"), SF_FORMAT_CAF | SF_FORMAT_ALAC_20);
        writeWithLibsndfile(file("six24.wav"), file("libsndfile 6 channels 24-bit.caf"),
                            SF_FORMAT_CAF | SF_FORMAT_ALAC_24);
        writeWithLibsndfile(file("stereo.wav"), file("libsndfile stereo 32-bit.caf"),
                            SF_FORMAT_CAF | SF_FORMAT_ALAC_32);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ is not null.
    static std::string file(const std::string& name) { return dir_->file(name); }

    static inline TempDir* dir_ = nullptr;
};

// All nine files SetUpTestSuite writes, by both encoders and at 16, 20, 24 and 32 bits.
const char* const kAlacFiles[] = {
    "ffmpeg mono.caf",
    "ffmpeg stereo.caf",
    "ffmpeg 6 channels 24-bit.caf",
    "ffmpeg mono 24-bit escaped.caf",
    "ffmpeg stereo escaped.caf",
    "libsndfile stereo.caf",
    "libsndfile mono 20-bit.caf",
    "libsndfile 6 channels 24-bit.caf",
    "libsndfile stereo 32-bit.caf",
};

TEST_F(AlacCaf, WalkEndsEachPacketWhereTheEncodersTableDoes) {
    for (const char* name : kAlacFiles) {
        const std::string bytes = readFile(file(name));
        // cafChunk gives the chunk header's offset and the payload size; the payload starts 12
        // bytes on, after a 4-byte type and an 8-byte size.
        auto cookie = fixtures::cafChunk(bytes, "kuki");
        auto data = fixtures::cafChunk(bytes, "data");
        ASSERT_TRUE(cookie && data) << name;
        alac::Config config;
        // Set before parsing the cookie; the cut tests below also count 4096 frames a whole
        // packet.
        config.frameLength = 4096;
        ASSERT_TRUE(alac::parseCookie(reinterpret_cast<const unsigned char*>(bytes.data()) + cookie->header + 12,
                                      static_cast<std::size_t>(cookie->size), config))
            << name;
        ASSERT_TRUE(alac::walkable(config)) << name;
        MemorySource source(bytes.data(), bytes.size());
        const auto start = static_cast<std::int64_t>(fixtures::cafFirstPacket(bytes));
        // Walks from the first packet to the end of the data chunk, its header offset + 12 + size,
        // without consulting the file's packet table.
        alac::Walk walk =
            alac::walkPackets(source, start, static_cast<std::int64_t>(data->header + 12) + data->size, config);
        const std::vector<std::uint32_t> table = fixtures::cafPacketSizes(bytes);
        // More than three packets, so an equal table proves more than a lucky first packet.
        ASSERT_GT(table.size(), 3u) << name;
        EXPECT_EQ(walk.sizes, table) << name;
        // kWhole: the walk ended on a packet edge at the data's end.
        EXPECT_EQ(walk.stop, alac::PacketStatus::kWhole) << name;
    }
}

// The sizes of the first `count` packets added up.
std::size_t packetBytes(const std::vector<std::uint32_t>& sizes, std::size_t count) {
    // `count` must not exceed sizes.size(); sizes {10, 20, 30} with count 2 give 30.
    return std::accumulate(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(count), std::size_t{0});
}

TEST_F(AlacCaf, CutFilePlaysItsWholePackets) {
    const char* const files[] = {"ffmpeg mono.caf", "ffmpeg 6 channels 24-bit.caf", "ffmpeg stereo escaped.caf",
                                 "libsndfile stereo 32-bit.caf"};
    for (const char* name : files) {
        const std::string bytes = readFile(file(name));
        const auto whole = decodeFile(openSndfileDecoder, file(name));
        ASSERT_FALSE(whole.error.failed()) << name << ": " << whole.error.reason;
        const std::vector<std::uint32_t> sizes = fixtures::cafPacketSizes(bytes);
        const std::size_t first = fixtures::cafFirstPacket(bytes), n = sizes.size();
        // The end of the audio: ffmpeg files keep their packet table past it, while libsndfile
        // files may end right here, hence the check below.
        const std::size_t dataEnd = first + packetBytes(sizes, n);
        struct Cut {
            const char* where;
            std::size_t at;
            std::size_t packets;  // whole packets before the cut
        };
        std::vector<Cut> cuts = {
            {"inside the first packet", first + sizes[0] / 2, 0},
            {"inside a middle packet", first + packetBytes(sizes, n / 2) + sizes[n / 2] / 2, n / 2},
            {"at a packet's edge", first + packetBytes(sizes, 2), 2},
            {"inside the last packet", dataEnd - 1, n - 1},
        };
        // Cuts into the packet table exist only where something follows the audio.
        if (dataEnd < bytes.size()) {
            cuts.push_back({"just before the packet table", dataEnd, n});
            cuts.push_back({"inside the packet table", dataEnd + 20, n});
        }
        for (const Cut& cut : cuts) {
            const std::string path = file(std::string(name) + " cut " + cut.where);
            writeFile(path, bytes.substr(0, cut.at));
            auto decoded = decodeFile(openSndfileDecoder, path);
            const std::size_t channels = static_cast<std::size_t>(whole.format.channels);
            std::vector<float> expected = whole.samples;
            // Each whole packet is 4096 frames; with all n packets left nothing is cut off, since
            // the last packet may hold fewer frames.
            if (cut.packets < n) expected.resize(cut.packets * 4096 * channels);
            // No whole packet means no sound, and the decoder must say so with kMciNoSound rather
            // than play nothing quietly.
            if (cut.packets == 0) {
                EXPECT_EQ(decoded.error.code, kMciNoSound) << name << ", " << cut.where << ": " << decoded.error.reason;
                continue;
            }
            EXPECT_FALSE(decoded.error.failed()) << name << ", " << cut.where << ": " << decoded.error.reason;
            EXPECT_TRUE(sameBits(decoded.samples, expected))
                << name << ", " << cut.where << ": " << decoded.samples.size() << " vs " << expected.size();
        }
    }
    // Through the program, the same sound is played.
    const std::string cut = file("ffmpeg mono.caf cut inside a middle packet");
    // The wav output writes what would be played to a file, so it can be compared with the
    // decoder's samples.
    auto played = runProgram(kVelto, {cut}, {"VELTO_OUTPUT=wav:" + file("played.wav"), "VELTO_TRACE="});
    EXPECT_EQ(played.exitStatus, 2);
    EXPECT_EQ(played.standardOutput, "");
    EXPECT_TRUE(sameBits(readSoundFile(file("played.wav")), decodeFile(openSndfileDecoder, cut).samples));
}

// Bits written most significant first from a string of '0' and '1', the
// last byte padded with zeros.
std::string packBits(const std::string& bits) {
    // Rounds up to whole bytes: 9 bits take 2.
    std::string out((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | 0x80 >> (i % 8));
    return out;
}

TEST_F(AlacCaf, HostileFilesEndQuietly) {
    const std::string bytes = readFile(file("ffmpeg stereo.caf"));
    const auto whole = decodeFile(openSndfileDecoder, file("ffmpeg stereo.caf"));
    const std::vector<std::uint32_t> sizes = fixtures::cafPacketSizes(bytes);
    const std::size_t first = fixtures::cafFirstPacket(bytes), n = sizes.size();
    // Ten bytes into packet index 3, so exactly three whole packets precede the cut.
    const std::size_t middle = first + packetBytes(sizes, 3) + 10;
    // Everything before the first packet, reused ahead of forged packet bytes.
    const std::string head = bytes.substr(0, first);
    // A stereo element header: CPE, instance 0, 12 zero bits, partial and
    // escaped, then the frame count.
    const std::string huge = packBits(
        "001"
        "0000"
        "000000000000"
        "1001"
        "10000000000000000000000000000000");
    // The same header with a frame count of 4096; escaped 16-bit stereo would need 4096 × 2 × 2 =
    // 16384 bytes, but only 1000 follow.
    const std::string tooLong = packBits(
        "001"
        "0000"
        "000000000000"
        "1001"
        "00000000000000000001000000000000");
    // The damage goes to a copy; `bytes` stays whole for the other cases.
    std::string badCookie = bytes;
    auto cookie = fixtures::cafChunk(bytes, "kuki");
    badCookie[cookie->header + 12 + 24 + 8] = 0;  // kb 0, inside the 'frma' and 'alac' atoms
    struct Case {
        const char* name;
        std::string file;
        std::size_t packets;  // whole packets played; 0: refused
    };
    // In CAF a data size of -1 means the audio runs to the file's end, so with the table intact
    // all n packets play; 2^40 claims far more data than the file holds.
    const Case cases[] = {
        {"data size -1, cut", fixtures::withCafDataSize(bytes, ~0ull).substr(0, middle), 3},
        {"data size -1, then the packet table", fixtures::withCafDataSize(bytes, ~0ull), n},
        {"data size 2^40, cut", fixtures::withCafDataSize(bytes, 1ull << 40).substr(0, middle), 3},
        {"random bytes for packets", head + fixtures::randomBytes(200000, 17), 0},
        {"random bytes after two packets",
         bytes.substr(0, first + packetBytes(sizes, 2)) + fixtures::randomBytes(50000, 5), 2},
        {"a packet claiming 2^31 frames", head + huge + fixtures::randomBytes(1000, 3), 0},
        {"an escaped packet longer than the file", head + tooLong + fixtures::randomBytes(1000, 3), 0},
        {"compressed packets under a cookie of kb 0, cut", badCookie.substr(0, middle), 0},
    };
    for (const Case& c : cases) {
        MemorySource source(c.file.data(), c.file.size());
        auto decoded = decodeAll(openSndfileDecoder, source);
        // Refused files must fail with a reason that is not empty, so the program has something to
        // report.
        if (c.packets == 0) {
            EXPECT_TRUE(decoded.error.failed()) << c.name;
            EXPECT_NE(decoded.error.reason[0], '\0') << c.name;
            continue;
        }
        std::vector<float> expected = whole.samples;
        // Stereo: 4096 frames × 2 channels of samples for each whole packet.
        if (c.packets < n) expected.resize(c.packets * 4096 * 2);
        EXPECT_FALSE(decoded.error.failed()) << c.name << ": " << decoded.error.reason;
        EXPECT_TRUE(sameBits(decoded.samples, expected))
            << c.name << ": " << decoded.samples.size() << " vs " << expected.size();
    }
}

}  // namespace
}  // namespace mm
