// Recognising MPEG audio by its frames: the frame-header parser, the end of
// the sound before trailing tags, and the layer's table of recognisers on
// real encoder output and on the traps that must never be taken for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mm/decode/mp3/mpeg_frames.h"
#include "mm/decode/recognition.h"
#include "tests/mp3_fixtures.h"

namespace mm {
namespace {

using namespace mp3_fixtures;
using testing_support::TempDir;

std::string header(std::uint32_t bits) { return bigEndian(bits); }

TEST(MpegFrameHeader, ReadsTheFieldsAndTheFrameLength) {
    struct Case {
        std::uint32_t bits;
        bool valid;
        int version = 0, layer = 0, bitrate = 0, rate = 0, channels = 0, frameBytes = 0, samples = 0;
    };
    const Case cases[] = {
        {0xFFFB9064, true, 10, 3, 128, 44100, 2, 417, 1152},   // MPEG-1 Layer III, joint stereo
        {0xFFFB9264, true, 10, 3, 128, 44100, 2, 418, 1152},   // the same, padded
        {0xFFF380C4, true, 20, 3, 64, 22050, 1, 208, 576},     // MPEG-2 Layer III, mono
        {0xFFE340C4, true, 25, 3, 32, 11025, 1, 208, 576},     // MPEG-2.5 Layer III
        {0xFFE388C4, true, 25, 3, 64, 8000, 1, 576, 576},      // MPEG-2.5 at 8 kHz
        {0xFFFDA404, true, 10, 2, 192, 48000, 2, 576, 1152},   // MPEG-1 Layer II
        {0xFFF5B800, true, 20, 2, 112, 16000, 2, 1008, 1152},  // MPEG-2 Layer II
        {0xFFFDE800, true, 10, 2, 384, 32000, 2, 1728, 1152},  // the longest frame
        {0xFFFF9000, true, 10, 1, 288, 44100, 2, 312, 384},    // Layer I, in slots of 4 bytes
        {0xFFEB9064, false},                                   // version 01 reserved
        {0xFFF99064, false},                                   // layer 00 reserved
        {0xFFFB0064, false},                                   // free format
        {0xFFFBF064, false},                                   // bitrate index 15
        {0xFFFB9C64, false},                                   // rate index 3
        {0xFFFB9066, false},                                   // emphasis 10 reserved
        {0xFFE5A000, false},                                   // MPEG-2.5 Layer II
        {0xFFDB9064, false},                                   // one sync bit off
        {0x664C6143, false},                                   // "fLaC"
        {0xFFF8C908, false},                                   // a FLAC frame's sync
    };
    for (const Case& c : cases) {
        MpegFrameHeader parsed;
        std::string bytes = header(c.bits);
        ASSERT_EQ(parseMpegFrameHeader(reinterpret_cast<const unsigned char*>(bytes.data()), parsed), c.valid)
            << std::hex << c.bits;
        if (!c.valid) continue;
        EXPECT_EQ(parsed.version, c.version) << std::hex << c.bits;
        EXPECT_EQ(parsed.layer, c.layer) << std::hex << c.bits;
        EXPECT_EQ(parsed.bitrateKbps, c.bitrate) << std::hex << c.bits;
        EXPECT_EQ(parsed.sampleRate, c.rate) << std::hex << c.bits;
        EXPECT_EQ(parsed.channels, c.channels) << std::hex << c.bits;
        EXPECT_EQ(parsed.frameBytes, c.frameBytes) << std::hex << c.bits;
        EXPECT_EQ(parsed.samplesPerFrame, c.samples) << std::hex << c.bits;
        EXPECT_LE(parsed.frameBytes, kMaxMpegFrameBytes);
    }
}

TEST(MpegAudioEnd, LeavesOutTheTagsAtTheEnd) {
    const std::string sound(1000, 'a');
    std::string lyingApe = apeTag("x");
    lyingApe.replace(lyingApe.size() - 20, 4, littleEndian(1u << 30));  // a footer's size past the start
    struct Case {
        std::string bytes;
        std::int64_t end;
    };
    const Case cases[] = {
        {sound, 1000},
        {sound + id3v1Tag(), 1000},
        {sound + apeTag(std::string(500, 'p')), 1000},
        {sound + apeTag("p") + id3v1Tag(), 1000},
        {sound + lyingApe, static_cast<std::int64_t>(sound.size() + lyingApe.size())},
        {"TAG", 3},
        {"", 0},
    };
    for (const Case& c : cases) {
        MemorySource source(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(mpegAudioEnd(source), c.end) << c.bytes.size();
    }
}

// The kind the layer's table of recognisers makes of `bytes`; "" for none.
std::string recognisedKind(const std::string& bytes) {
    MemorySource source(bytes.data(), bytes.size());
    Error error;
    const DecoderRow* row = recogniseFile(source, error);
    return row == nullptr ? "" : row->kind;
}

// `count` frames of `lengths` bytes in turn, each a `header` (big-endian)
// and zeros: free-format frames (bitrate index 0) say nothing of their
// length, and no encoder at hand writes Layer I.
std::string madeFrames(std::uint32_t header, int count, std::vector<std::size_t> lengths) {
    std::string frames;
    for (int i = 0; i < count; ++i) {
        std::string frame(lengths[static_cast<std::size_t>(i) % lengths.size()], '\0');
        for (int b = 0; b < 4; ++b) frame[static_cast<std::size_t>(b)] = static_cast<char>(header >> (24 - 8 * b));
        frames += frame;
    }
    return frames;
}
constexpr std::uint32_t kFreeFormatHeader = 0xFFFB0064;  // MPEG-1 Layer III, 44.1 kHz, bitrate index 0
constexpr std::uint32_t kLayerOneHeader = 0xFFFF9000;    // 288 kbit/s, 44.1 kHz: 312 bytes

TEST(MpegAudioRecognition, TakesEncodedStreamsAndRefusesTheTraps) {
    TempDir dir;
    const std::int64_t second = 44100;
    std::string cbr = encodeTone(dir, "lame", {"--quiet", "-b", "128"}, 44100, 2, second);
    std::string vbr = encodeTone(dir, "lame", {"--quiet", "-V", "2"}, 44100, 2, second);
    std::string untagged = encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, second);
    std::string mpeg2 = encodeTone(dir, "lame", {"--quiet", "-b", "64"}, 22050, 1, 22050);
    std::string mpeg25 = encodeTone(dir, "lame", {"--quiet", "-b", "32"}, 11025, 1, 11025);
    std::string mpeg25low = encodeTone(dir, "lame", {"--quiet", "-b", "16"}, 8000, 1, 8000);
    std::string layer2 = encodeTone(dir, "twolame", {"--quiet", "-b", "192"}, 48000, 2, 48000);
    std::string layer2mpeg2 = encodeTone(dir, "twolame", {"--quiet", "-b", "64"}, 24000, 1, 24000);
    std::string freeFormat = encodeTone(dir, "lame", {"--quiet", "--freeformat", "-b", "640"}, 44100, 2, second);
    std::mt19937 random(8);
    std::string picture(300000, '\0');
    for (char& byte : picture) byte = static_cast<char>(random());
    std::string fourFrames = firstFrames(untagged, 4);

    const std::string mpeg = "MPEG audio";
    struct Case {
        const char* name;
        std::string bytes;
        std::string kind;
    };
    const Case cases[] = {
        {"CBR with an Info tag", cbr, mpeg},
        {"VBR with a Xing/LAME tag", vbr, mpeg},
        {"no tag at all", untagged, mpeg},
        {"MPEG-2 22050 Hz", mpeg2, mpeg},
        {"MPEG-2.5 11025 Hz", mpeg25, mpeg},
        {"MPEG-2.5 8000 Hz", mpeg25low, mpeg},
        {"Layer II", layer2, mpeg},
        {"Layer II, MPEG-2 24000 Hz", layer2mpeg2, mpeg},
        {"ID3v2 of 300 kB with a picture", id3v2Tag(picture) + cbr, mpeg},
        {"two ID3v2 tags", id3v2Tag("a") + id3v2Tag("b") + vbr, mpeg},
        {"ID3v1 at the end", untagged + id3v1Tag(), mpeg},
        {"APE and ID3v1 at the end", untagged + apeTag(picture.substr(0, 5000)) + id3v1Tag(), mpeg},
        {"100 stray bytes first", std::string(100, '\x55') + cbr, mpeg},
        {"zeros after a tag", id3v2Tag("a") + std::string(3000, '\0') + cbr, mpeg},
        {"four frames, nothing more", fourFrames, mpeg},
        {"two frames, the whole file", firstFrames(untagged, 2), mpeg},
        {"two frames and a tag", firstFrames(untagged, 2) + id3v1Tag(), mpeg},
        {"free format at 640 kbit/s", freeFormat, mpeg},
        {"free format behind a tag", id3v2Tag("a") + freeFormat, mpeg},
        {"eight free-format frames, then zeros", madeFrames(kFreeFormatHeader, 8, {600}) + std::string(5000, '\0'),
         mpeg},
        {"free-format frames, one with padding",
         madeFrames(kFreeFormatHeader, 3, {600}) + madeFrames(kFreeFormatHeader | 0x200, 1, {601}) +
             madeFrames(kFreeFormatHeader, 5, {600}) + std::string(3000, '\0'),
         mpeg},
        {"four free-format frames, the whole file", madeFrames(kFreeFormatHeader, 4, {600}), mpeg},
        {"eight Layer I frames, then zeros", madeFrames(kLayerOneHeader, 8, {312}) + std::string(3000, '\0'), mpeg},
        {"four Layer I frames, the whole file", madeFrames(kLayerOneHeader, 4, {312}), mpeg},
        // Traps.
        {"empty", "", ""},
        {"text starting with ID3", "ID3 tags hold the title of a song.\n", ""},
        {"a whole ID3v2 tag, then text", id3v2Tag("a") + "not a frame\n", ""},
        {"ID3v2 then FLAC", id3v2Tag(picture.substr(0, 2000)) + "fLaC" + std::string(4000, '\0'), ""},
        {"a frame sync in text", std::string("text \xFF\xFB\x90\x64 more text\n") + std::string(3000, 'x'), ""},
        {"one frame", firstFrames(untagged, 1), ""},
        {"one frame, then text", firstFrames(untagged, 1) + std::string(5000, 't'), ""},
        {"two frames, then zeros", firstFrames(untagged, 2) + std::string(5000, '\0'), ""},
        {"three frames, then zeros", firstFrames(untagged, 3) + std::string(5000, '\0'), ""},
        {"frames of two rates", firstFrames(untagged, 2) + firstFrames(mpeg2, 2) + std::string(3000, '\0'), ""},
        {"frames past the stray bytes allowed", std::string(5000, '\x55') + cbr, ""},
        {"seven free-format frames, then zeros", madeFrames(kFreeFormatHeader, 7, {600}) + std::string(5000, '\0'), ""},
        {"free-format frames of changing lengths", madeFrames(kFreeFormatHeader, 12, {600, 700}), ""},
        {"free-format frames longer than any bitrate",
         madeFrames(kFreeFormatHeader, 9, {3000}) + std::string(1000, '\0'), ""},
        {"three free-format frames, the whole file", madeFrames(kFreeFormatHeader, 3, {600}), ""},
        {"seven Layer I frames, then zeros", madeFrames(kLayerOneHeader, 7, {312}) + std::string(3000, '\0'), ""},
        {"three Layer I frames, the whole file", madeFrames(kLayerOneHeader, 3, {312}), ""},
        {"frames inside a WAV", std::string("RIFF\0\0\0\0WAVEfmt ", 16) + cbr, "wave audio"},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.bytes), c.kind) << c.name;
}

TEST(MpegAudioRecognition, RandomBytesAreNeverTaken) {
    // Random buffers, and random buffers with a real frame or two planted
    // in them: none may be taken. Counted too: how many offered a valid
    // frame header to the chain check, so the test is seen to reach it.
    TempDir dir;
    std::string frames = firstFrames(encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, 44100), 2);
    std::string oneFrame = firstFrames(frames, 1);
    // One frame short of a chain of each weak kind.
    std::string freeFrames = madeFrames(kFreeFormatHeader, 7, {417});
    std::string layerOne = madeFrames(kLayerOneHeader, 7, {312});
    std::mt19937 random(1234);
    const int buffers = 6000;
    int taken = 0, withValidHeader = 0;
    for (int i = 0; i < buffers; ++i) {
        std::string bytes(4000 + random() % 9000, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        std::size_t at = random() % 3000;
        if (i % 5 == 1) bytes.replace(at, oneFrame.size(), oneFrame);
        if (i % 5 == 2) bytes.replace(at, frames.size(), frames);
        if (i % 5 == 3) bytes.replace(at, freeFrames.size(), freeFrames);
        if (i % 5 == 4) bytes.replace(at, layerOne.size(), layerOne);
        // Random bytes after what was planted: frames that fill a file to
        // its end are taken by design.
        for (int tail = 0; tail < 64; ++tail) bytes += static_cast<char>(random());
        for (std::size_t offset = 0; offset + 4 <= bytes.size() && offset < kMaxMpegLeadingJunk; ++offset) {
            // A free-format header is one of a valid header's with its
            // bitrate index set to 0.
            unsigned char asIndexed[4];
            std::memcpy(asIndexed, bytes.data() + offset, 4);
            bool free = (asIndexed[2] & 0xF0) == 0;
            asIndexed[2] = static_cast<unsigned char>(asIndexed[2] | (free ? 0x10 : 0));
            MpegFrameHeader parsed;
            if (parseMpegFrameHeader(asIndexed, parsed)) {
                ++withValidHeader;
                break;
            }
        }
        if (!recognisedKind(bytes).empty()) ++taken;
    }
    EXPECT_EQ(taken, 0);
    // All planted ones, and about a third of the plain random ones.
    EXPECT_GT(withValidHeader, buffers * 4 / 5 + buffers / 20);
    std::printf("%d random buffers: %d reached the chain check with a valid header, %d taken\n", buffers,
                withValidHeader, taken);
}

}  // namespace
}  // namespace mm
