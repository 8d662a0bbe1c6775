// Musepack: the exact length of the encoder's input at every rate, mono and
// stereo, with mpcdec agreeing sample for sample; behind an ID3v2 tag;
// broken and lying streams.
#include "tests/fixtures/musepack.h"

#include <gtest/gtest.h>
#include <mpc/mpcdec.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mm/decode/musepack/musepack_decoder.h"
#include "tests/fixtures/lossless.h"
#include "tests/fixtures/recognise.h"
#include "tests/fixtures/tags.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using lossless_fixtures::decodeAll;
using lossless_fixtures::decodeFile;
using lossless_fixtures::largestDifference;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::TempDir;

TEST(MusepackDecoder, LengthIsTheEncodersInputAndSamplesAgreeWithMpcdec) {
    struct Case {
        int rate, channels;
        long frames;
    };
    // Lengths shorter than one frame (1152), and of no whole frame.
    const Case cases[] = {{44100, 2, 44100}, {48000, 1, 30001}, {32000, 2, 500}, {44100, 1, 1153}, {37800, 2, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels, " +
                     std::to_string(c.frames) + " frames");
        TempDir dir;
        musepack_fixtures::tone(dir.file("in.wav"), c.rate, c.channels, c.frames);
        musepack_fixtures::encode(dir.file("in.wav"), dir.file("song.mpc"));
        musepack_fixtures::reference(dir.file("song.mpc"), dir.file("ref.wav"));
        EXPECT_EQ(fixtures::recognisedKind(readFile(dir.file("song.mpc"))), "Musepack");
        auto decoded = decodeFile(openMusepackDecoder, dir.file("song.mpc"));
        ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
        EXPECT_EQ(decoded.format.sampleRate, c.rate);
        EXPECT_EQ(decoded.format.channels, c.channels);
        EXPECT_EQ(decoded.samples.size(), static_cast<std::size_t>(c.frames * c.channels));
        std::vector<float> reference = readSoundFile(dir.file("ref.wav"));
        EXPECT_EQ(reference.size(), decoded.samples.size());
        EXPECT_LE(largestDifference(decoded.samples, reference), 1.0 / 32768);  // mpcdec rounds to 16 bits
        // In time with the input: the lossy copy follows the tone closely.
        EXPECT_LT(largestDifference(decoded.samples, readSoundFile(dir.file("in.wav"))), 0.05);
    }
}

// The CRC-32 of zlib, which guards SV8's stream header.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// `file` with the first byte of its stream header's sample count replaced
// by `count` (mpcenc writes it in 3 bytes); the header's checksum made
// right again when `fixChecksum`.
std::string withSampleCount(std::string file, unsigned char count, bool fixChecksum) {
    // "MPCK", "SH", the packet's size (one byte here), CRC-32, version, count.
    constexpr std::size_t kSizeAt = 6, kCrcAt = 7, kCrcEnd = 11, kCountAt = 12, kPacketAt = 4;
    EXPECT_EQ(file.substr(0, 6), "MPCKSH");
    file[kCountAt] = static_cast<char>(count);
    std::size_t packetEnd = kPacketAt + static_cast<unsigned char>(file[kSizeAt]);
    std::uint32_t crc = crc32(file.substr(kCrcEnd, packetEnd - kCrcEnd));
    if (fixChecksum)
        for (std::size_t i = 0; i < 4; ++i) file[kCrcAt + i] = static_cast<char>(crc >> (24 - 8 * i));
    return file;
}

// A stream cut short plays its frames up to the cut; an ID3v2 tag in front
// changes nothing; a sample count in the stream header (under its checksum)
// that claims more plays what is there, one that claims less plays that
// many; a stream header failing its checksum is refused, as is the header
// alone.
TEST(MusepackDecoder, TagsInFrontBrokenAndLyingStreams) {
    TempDir dir;
    musepack_fixtures::tone(dir.file("in.wav"), 44100, 2, 44100);
    musepack_fixtures::encode(dir.file("in.wav"), dir.file("song.mpc"));
    const std::string file = readFile(dir.file("song.mpc"));
    MemorySource wholeSource(file.data(), file.size());
    const std::vector<float> whole = decodeAll(openMusepackDecoder, wholeSource).samples;
    ASSERT_EQ(whole.size(), 44100u * 2);

    const std::string tagged = fixtures::id3v2TitleTag(300) + file;
    MemorySource taggedSource(tagged.data(), tagged.size());
    EXPECT_EQ(decodeAll(openMusepackDecoder, taggedSource).samples, whole);

    MemorySource cut(file.data(), file.size() / 2);
    auto half = decodeAll(openMusepackDecoder, cut);
    EXPECT_FALSE(half.error.failed()) << half.error.reason;
    EXPECT_GT(half.samples.size(), whole.size() / 4);
    EXPECT_LT(half.samples.size(), whole.size());
    EXPECT_TRUE(std::equal(half.samples.begin(), half.samples.end(), whole.begin()));

    // 44100 is 0x82 0xD8 0x44 in SV8's 7-bit bytes.
    for (auto [count, frames] : {std::pair<unsigned char, std::size_t>{0x8A, 44100}, {0x80, 11332}}) {
        SCOPED_TRACE(frames);
        std::string lying = withSampleCount(file, count, true);
        MemorySource lyingSource(lying.data(), lying.size());
        auto lied = decodeAll(openMusepackDecoder, lyingSource);
        EXPECT_FALSE(lied.error.failed()) << lied.error.reason;
        EXPECT_GE(lied.samples.size(), frames * 2);
        EXPECT_LT(lied.samples.size(), (frames + MPC_FRAME_LENGTH) * 2);
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + frames * 2, lied.samples.begin()));
    }
    std::string broken = withSampleCount(file, 0x8A, false);
    MemorySource brokenSource(broken.data(), broken.size());
    auto refused = decodeAll(openMusepackDecoder, brokenSource);
    EXPECT_TRUE(refused.error.failed());
    EXPECT_TRUE(refused.samples.empty());

    const std::string headerOnly = file.substr(0, 40);
    MemorySource headerSource(headerOnly.data(), headerOnly.size());
    auto header = decodeAll(openMusepackDecoder, headerSource);
    EXPECT_TRUE(header.error.failed());
    EXPECT_TRUE(header.samples.empty());
}

}  // namespace
}  // namespace mm
