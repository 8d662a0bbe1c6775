// The VOC decoder fed from memory: crafted block sequences and the exact
// samples they must give, the refusals, rate changes between blocks, and
// a VOC file played by the real program into the file output.
#include "mm/decode/voc/voc_decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fixtures/voc.h"
#include "tests/support/counting_source.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using fixtures::Voc;
using Bytes = fixtures::VocBytes;

constexpr unsigned k8000Hz = fixtures::kVoc8000Hz;
constexpr unsigned k4000Hz = fixtures::kVoc4000Hz;

float u8(int value) { return static_cast<float>(value - 128) / 128.0f; }
float s16(int value) { return static_cast<float>(value) / 32768.0f; }

struct Decoded {
    Error openError;
    Error readError;
    StreamFormat format;
    std::vector<float> samples;
};

Decoded decode(ByteSource& source, std::size_t chunkFrames = 4096) {
    Decoded result;
    auto decoder = openVocDecoder(source, result.openError);
    if (!decoder) return result;
    result.format = decoder->format();
    std::vector<float> block(chunkFrames * static_cast<std::size_t>(result.format.channels));
    while (std::size_t frames = decoder->read(block.data(), chunkFrames, result.readError))
        result.samples.insert(
            result.samples.end(), block.begin(),
            block.begin() + static_cast<std::ptrdiff_t>(frames * static_cast<std::size_t>(result.format.channels)));
    return result;
}

Decoded decode(const Bytes& bytes, std::size_t chunkFrames = 4096) {
    MemorySource source(bytes.data(), bytes.size());
    return decode(source, chunkFrames);
}

// Every case plays at the rate and channel count given, exactly these samples.
TEST(VocDecoder, BlockSequencesGiveExactSamples) {
    struct Case {
        const char* name;
        Bytes file;
        int rate, channels;
        std::vector<float> samples;
    };
    const std::vector<float> zeros3(3, 0.0f);
    const Case cases[] = {
        {"8-bit PCM",
         Voc().sound(k8000Hz, 0, {0, 128, 255, 64}).end().bytes(),
         8000,
         1,
         {-1.0f, 0.0f, 127 / 128.0f, -0.5f}},
        {"the header's block offset is honoured",
         Voc(0x010A, 30).raw({1, 2, 3, 4}).sound(k8000Hz, 0, {192}).end().bytes(),
         8000,
         1,
         {0.5f}},
        {"a wrong check word and version 1.20",
         Voc(0x0114, 26, 0).sound(156, 0, {64}).end().bytes(),
         10000,
         1,
         {-0.5f}},
        {"continuation blocks",
         Voc().sound(k8000Hz, 0, {10, 20}).block(2, {30}).block(2, {40}).end().bytes(),
         8000,
         1,
         {u8(10), u8(20), u8(30), u8(40)}},
        {"a 16-bit sample split across a continuation",
         Voc().newSound(8000, 16, 1, 4, {0x00, 0x40, 0x00}).block(2, {0xC0, 0xFF, 0x7F}).end().bytes(),
         8000,
         1,
         {0.5f, -0.5f, s16(32767)}},
        {"silence between sounds",
         Voc().sound(k8000Hz, 0, {200}).silence(3, k8000Hz).sound(k8000Hz, 0, {56}).end().bytes(),
         8000,
         1,
         {u8(200), 0, 0, 0, u8(56)}},
        {"markers, text and unknown blocks are skipped",
         Voc()
             .block(4, {1, 0})
             .block(5, {'h', 'i', 0})
             .block(0x42, {9, 9, 9})
             .sound(k8000Hz, 0, {1})
             .block(0xFF, {})
             .end()
             .bytes(),
         8000,
         1,
         {u8(1)}},
        {"a repeat count of 2 plays the body three times",
         Voc().repeat(2).sound(k8000Hz, 0, {1}).repeatEnd().sound(k8000Hz, 0, {2}).end().bytes(),
         8000,
         1,
         {u8(1), u8(1), u8(1), u8(2)}},
        {"an endless repeat plays once",
         Voc().repeat(0xFFFF).sound(k8000Hz, 0, {1}).repeatEnd().sound(k8000Hz, 0, {2}).end().bytes(),
         8000,
         1,
         {u8(1), u8(2)}},
        {"a nested repeat plays once per pass of the outer one",
         Voc()
             .repeat(1)
             .sound(k8000Hz, 0, {1})
             .repeat(5)
             .sound(k8000Hz, 0, {2})
             .repeatEnd()
             .sound(k8000Hz, 0, {3})
             .repeatEnd()
             .end()
             .bytes(),
         8000,
         1,
         {u8(1), u8(2), u8(3), u8(1), u8(2), u8(3)}},
        {"a repeat end without a start is ignored",
         Voc().sound(k8000Hz, 0, {1}).repeatEnd().sound(k8000Hz, 0, {2}).end().bytes(),
         8000,
         1,
         {u8(1), u8(2)}},
        {"a repeat that never ends plays once", Voc().repeat(3).sound(k8000Hz, 0, {1}).end().bytes(), 8000, 1, {u8(1)}},
        {"a repeat of nothing does not spin",
         Voc().repeat(0xFFFE).block(4, {0, 0}).repeatEnd().sound(k8000Hz, 0, {5}).end().bytes(),
         8000,
         1,
         {u8(5)}},
        {"a repeat around silence",
         Voc().sound(k8000Hz, 0, {9}).repeat(1).silence(1, k8000Hz).repeatEnd().end().bytes(),
         8000,
         1,
         {u8(9), 0, 0}},
        {"no terminator", Voc().sound(k8000Hz, 0, {7, 8}).bytes(), 8000, 1, {u8(7), u8(8)}},
        {"a block that runs past the end",
         Voc().raw({1, 12, 0, 0, k8000Hz, 0, 5, 6, 7}).bytes(),
         8000,
         1,
         {u8(5), u8(6), u8(7)}},
        {"a 16-bit block cut inside a sample",
         Voc()
             .raw({9, 112, 0, 0})
             .raw({0x40, 0x1F, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0})
             .raw({0, 0x40, 0, 0xC0, 0x11})
             .bytes(),
         8000,
         1,
         {0.5f, -0.5f}},
        {"a 1.20 block 8 bytes longer than its size says, as sox writes it",
         Voc()
             .raw({9, 14, 0, 0})
             .raw({0x40, 0x1F, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0})
             .raw({0, 0x40, 0, 0xC0, 0, 0x20, 0, 0x10, 0, 0})
             .end()
             .bytes(),
         8000,
         1,
         {0.5f, -0.5f, 0.25f, 0.125f, 0.0f}},
        {"a block header cut short", Voc().sound(k8000Hz, 0, {3}).raw({1, 5}).bytes(), 8000, 1, {u8(3)}},
        {"extended stereo block: its format wins over the sound block's own",
         Voc().extended(65536 - 256000000 / (2 * 11025), 0, 1).sound(0, 0xEE, {192, 64, 128, 255}).end().bytes(),
         11025,
         2,
         {0.5f, -0.5f, 0.0f, u8(255)}},
        {"extended high-speed mono rate",
         Voc().extended(65536 - 256000000 / 44100, 0, 0).sound(0, 0, {64}).end().bytes(),
         44100,
         1,
         {-0.5f}},
        {"mu-law",
         Voc().newSound(8000, 8, 1, 7, {0xFF, 0x00, 0x80}).end().bytes(),
         8000,
         1,
         {0.0f, s16(-32124), s16(32124)}},
        {"A-law", Voc().newSound(8000, 8, 1, 6, {0xD5, 0xAA}).end().bytes(), 8000, 1, {s16(8), s16(32256)}},
        {"16-bit stereo",
         Voc().newSound(22050, 16, 2, 4, {0x00, 0x80, 0xFF, 0x7F}).end().bytes(),
         22050,
         2,
         {-1.0f, s16(32767)}},
        {"4-bit ADPCM: a continuation carries on, a new block starts from its reference",
         Voc().sound(k8000Hz, 1, {0x80, 0x77}).block(2, {0x70}).sound(k8000Hz, 1, {0x40, 0x11}).end().bytes(),
         8000,
         1,
         {u8(135), u8(150), u8(180), u8(184), u8(65), u8(66)}},
        {"3-bit ADPCM",
         Voc().newSound(8000, 3, 1, 2, {0x80, 0x6D}).end().bytes(),
         8000,
         1,
         {u8(131), u8(138), u8(148)}},
        {"2-bit ADPCM",
         Voc().sound(k8000Hz, 3, {0x80, 0x55}).end().bytes(),
         8000,
         1,
         {u8(129), u8(132), u8(138), u8(150)}},
        {"a stereo block in a mono stream is averaged",
         Voc().sound(k8000Hz, 0, {192}).newSound(8000, 8, 2, 0, {192, 128}).end().bytes(),
         8000,
         1,
         {0.5f, 0.25f}},
        {"a mono block in a stereo stream fills both channels",
         Voc().newSound(8000, 8, 2, 0, {192, 64}).sound(k8000Hz, 0, {160}).end().bytes(),
         8000,
         2,
         {0.5f, -0.5f, 0.25f, 0.25f}},
        {"silence at another rate keeps its duration",
         Voc().sound(k8000Hz, 0, {200}).silence(3, 256 - 250 /* 4000 Hz */).end().bytes(),
         8000,
         1,
         {u8(200), 0, 0, 0, 0, 0, 0}},
        {"silence before the first sound",
         Voc().silence(3, k8000Hz).sound(k8000Hz, 0, {1}).end().bytes(),
         8000,
         1,
         {0, 0, 0, u8(1)}},
    };
    for (const Case& c : cases) {
        Decoded result = decode(c.file);
        ASSERT_FALSE(result.openError.failed()) << c.name << ": " << result.openError.reason;
        EXPECT_FALSE(result.readError.failed()) << c.name << ": " << result.readError.reason;
        EXPECT_EQ(result.format.sampleRate, c.rate) << c.name;
        EXPECT_EQ(result.format.channels, c.channels) << c.name;
        EXPECT_EQ(result.samples, c.samples) << c.name;
    }
}

TEST(VocDecoder, RefusesFilesItCannotPlayWithDistinctCodes) {
    struct Case {
        const char* name;
        Bytes file;
        MciError code;
    };
    Bytes notVoc = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    Bytes shortHeader = Voc().bytes();
    shortHeader.resize(22);
    const Case cases[] = {
        {"not a VOC header", notVoc, kMciUnsupportedContent},
        {"a header cut short", shortHeader, kMciNoSound},
        {"the first block past the end", Voc(0x010A, 500).sound(k8000Hz, 0, {1}).end().bytes(), kMciNoSound},
        {"no blocks at all", Voc().bytes(), kMciNoSound},
        {"only markers, text and silence", Voc().block(4, {1, 0}).block(5, {0}).silence(100, k8000Hz).end().bytes(),
         kMciNoSound},
        {"a sound block without data", Voc().sound(k8000Hz, 0, {}).end().bytes(), kMciNoSound},
        {"an ADPCM block with only its reference", Voc().sound(k8000Hz, 1, {0x80}).end().bytes(), kMciNoSound},
        {"an unknown codec", Voc().sound(k8000Hz, 5, {1, 2}).end().bytes(), kMciBadFormat},
        {"16-bit Creative ADPCM", Voc().newSound(22050, 4, 1, 0x200, {1, 2}).end().bytes(), kMciBadFormat},
        {"a rate of zero", Voc().newSound(0, 8, 1, 0, {1, 2}).end().bytes(), kMciBadFormat},
        {"a rate below what plays", Voc().newSound(999, 8, 1, 0, {1, 2}).end().bytes(), kMciBadFormat},
        {"an absurd rate", Voc().extended(65535, 0, 0).sound(0, 0, {1}).end().bytes(), kMciBadFormat},
        {"zero channels", Voc().newSound(8000, 8, 0, 0, {1, 2}).end().bytes(), kMciBadFormat},
        {"200 channels", Voc().newSound(8000, 8, 200, 0, {1, 2}).end().bytes(), kMciBadFormat},
        {"stereo ADPCM", Voc().newSound(8000, 4, 2, 1, {0x80, 1}).end().bytes(), kMciBadFormat},
        {"an extended mode that is neither mono nor stereo", Voc().extended(60000, 0, 2).sound(0, 0, {1}).end().bytes(),
         kMciBadFormat},
        {"bits that contradict the codec", Voc().newSound(8000, 16, 1, 0, {1, 2}).end().bytes(), kMciBadFormat},
    };
    for (const Case& c : cases) {
        Decoded result = decode(c.file);
        EXPECT_EQ(result.openError.code, c.code) << c.name << ": " << result.openError.reason;
        EXPECT_NE(result.openError.reason[0], '\0') << c.name;
    }
}

TEST(VocDecoder, RefusedBlockAfterSoundEndsWithBadFormatAfterTheSamplesBeforeIt) {
    Bytes file = Voc().sound(k8000Hz, 0, {64, 192}).sound(k8000Hz, 9, {1, 2, 3}).sound(k8000Hz, 0, {1}).end().bytes();
    Decoded result = decode(file);
    ASSERT_FALSE(result.openError.failed()) << result.openError.reason;
    EXPECT_EQ(result.samples, (std::vector<float>{-0.5f, 0.5f}));
    EXPECT_EQ(result.readError.code, kMciBadFormat);
    EXPECT_NE(std::string(result.readError.reason).find("codec 9"), std::string::npos) << result.readError.reason;
}

// A tone written in three blocks, the middle one at twice the rate, with
// the phase running on across the joins as a recording would.
Bytes threeBlockTone(double frequency, int rate, int frames, int middleRate, std::vector<float>& ideal) {
    auto block = [&](int blockRate, int count, double& time) {
        Bytes data;
        for (int i = 0; i < count; ++i) {
            auto value = static_cast<int>(std::lround(16000 * std::sin(2 * M_PI * frequency * time)));
            data.push_back(static_cast<std::uint8_t>(value));
            data.push_back(static_cast<std::uint8_t>(value >> 8));
            time += 1.0 / blockRate;
        }
        return data;
    };
    double time = 0;
    Voc voc;
    voc.newSound(static_cast<std::uint32_t>(rate), 16, 1, 4, block(rate, frames, time));
    voc.newSound(static_cast<std::uint32_t>(middleRate), 16, 1, 4, block(middleRate, frames * middleRate / rate, time));
    voc.newSound(static_cast<std::uint32_t>(rate), 16, 1, 4, block(rate, frames, time));
    ideal.clear();
    for (int i = 0; i < 3 * frames; ++i)
        ideal.push_back(static_cast<float>(16000 * std::sin(2 * M_PI * frequency * i / rate) / 32768));
    return voc.end().bytes();
}

TEST(VocDecoder, RateChangeKeepsDurationAndPitchWithoutClicksAtTheJoins) {
    std::vector<float> ideal;
    const int frames = 2000;
    Decoded result = decode(threeBlockTone(440, 8000, frames, 16000, ideal));
    ASSERT_FALSE(result.openError.failed()) << result.openError.reason;
    ASSERT_FALSE(result.readError.failed()) << result.readError.reason;
    EXPECT_EQ(result.format.sampleRate, 8000);
    ASSERT_EQ(result.samples.size(), ideal.size());

    // Blocks at the stream's rate come out untouched.
    for (int i : {0, frames - 1, 2 * frames, 3 * frames - 1})
        EXPECT_NEAR(result.samples[static_cast<std::size_t>(i)], ideal[static_cast<std::size_t>(i)], 1.0 / 32768) << i;
    // The converted block follows the tone closely everywhere, joins included:
    // a gap, a click or a wrong pitch would each stand out by far more.
    double worst = 0, largestStep = 0, idealStep = 0;
    for (std::size_t i = 0; i < ideal.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(result.samples[i] - ideal[i])));
        if (i > 0) {
            largestStep =
                std::max(largestStep, std::fabs(static_cast<double>(result.samples[i] - result.samples[i - 1])));
            idealStep = std::max(idealStep, std::fabs(static_cast<double>(ideal[i] - ideal[i - 1])));
        }
    }
    EXPECT_LT(worst, 0.002);
    EXPECT_LT(largestStep, idealStep * 1.01);
}

TEST(VocDecoder, RateChangesGiveRoundedDurationsWhateverTheRatio) {
    struct Case {
        int streamRate, blockRate, blockFrames, expectedFrames;
    };
    const Case cases[] = {
        {8000, 16000, 1001, 501}, {8000, 11025, 1000, 726}, {22222, 10989, 3000, 6067},
        {44100, 1000, 10, 441},   {1000, 768000, 1000, 1},
    };
    for (const Case& c : cases) {
        Bytes data(static_cast<std::size_t>(c.blockFrames), 150);
        Bytes file = Voc()
                         .newSound(static_cast<std::uint32_t>(c.streamRate), 8, 1, 0, {})
                         .newSound(static_cast<std::uint32_t>(c.streamRate), 8, 1, 0, {128})
                         .newSound(static_cast<std::uint32_t>(c.blockRate), 8, 1, 0, data)
                         .end()
                         .bytes();
        Decoded result = decode(file);
        ASSERT_FALSE(result.openError.failed()) << result.openError.reason;
        ASSERT_FALSE(result.readError.failed()) << result.readError.reason;
        ASSERT_EQ(result.samples.size(), static_cast<std::size_t>(1 + c.expectedFrames)) << c.blockRate;
        // A constant block stays that constant: the held edges keep the
        // converter from ringing at either end.
        for (std::size_t i = 1; i < result.samples.size(); ++i)
            EXPECT_NEAR(result.samples[i], u8(150), 1e-3) << c.blockRate << " frame " << i;
    }
}

TEST(VocDecoder, ReadingInSmallPiecesGivesTheSameSamples) {
    std::vector<float> ideal;
    Bytes file = threeBlockTone(300, 8000, 500, 11025, ideal);
    // Splice ADPCM and silence in front of the terminator.
    file.pop_back();
    Bytes tail =
        Voc().sound(k8000Hz, 1, {0x80, 0x77, 0x3A, 0xF1}).silence(7, k4000Hz).sound(200, 2, {0x70, 0x6D}).end().bytes();
    file.insert(file.end(), tail.begin() + 26, tail.end());
    Decoded whole = decode(file, 4096);
    ASSERT_FALSE(whole.readError.failed()) << whole.readError.reason;
    for (std::size_t chunk : {1, 3, 5, 1000}) {
        Decoded pieces = decode(file, chunk);
        EXPECT_FALSE(pieces.readError.failed()) << pieces.readError.reason;
        EXPECT_EQ(pieces.samples, whole.samples) << "chunks of " << chunk;
    }
}

// Serves a VOC file with one big 8-bit sound block without holding it:
// byte i of the data is i mod 251. The size field wraps at 16 MiB, as sox
// writes it; a terminator ends the file.
class LargeBlockSource final : public ByteSource {
public:
    explicit LargeBlockSource(std::int64_t dataBytes) : dataBytes_(dataBytes) {
        auto field = static_cast<std::uint32_t>((dataBytes + 2) & 0xFFFFFF);
        header_ = Voc()
                      .raw({1, static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(field >> 8),
                            static_cast<std::uint8_t>(field >> 16), k8000Hz, 0})
                      .bytes();
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        const auto headerBytes = static_cast<std::int64_t>(header_.size());
        std::size_t done = 0;
        for (; done < size && position_ < this->size(); ++done, ++position_) {
            if (position_ < headerBytes)
                out[done] = header_[static_cast<std::size_t>(position_)];
            else if (position_ < headerBytes + dataBytes_)
                out[done] = static_cast<std::uint8_t>((position_ - headerBytes) % 251);
            else
                out[done] = 0;
        }
        return static_cast<std::int64_t>(done);
    }
    bool seek(std::int64_t offset) override {
        position_ = offset;
        return offset >= 0;
    }
    std::int64_t tell() const override { return position_; }
    std::int64_t size() const override { return static_cast<std::int64_t>(header_.size()) + dataBytes_ + 1; }

private:
    Bytes header_;
    std::int64_t dataBytes_;
    std::int64_t position_ = 0;
};

TEST(VocDecoder, StreamsBlocksOfTheLargestSizeAndPastIt) {
    // The largest size the field holds, and a block sox wrote past it.
    for (std::int64_t dataBytes : {std::int64_t{0xFFFFFF} - 2, std::int64_t{0x1000000} + 1000}) {
        LargeBlockSource source(dataBytes);
        Error error;
        auto decoder = openVocDecoder(source, error);
        ASSERT_NE(decoder, nullptr) << error.reason;
        std::vector<float> block(4096);
        std::size_t total = 0;
        bool allMatch = true;
        while (std::size_t frames = decoder->read(block.data(), block.size(), error)) {
            for (std::size_t i = 0; i < frames; ++i)
                allMatch = allMatch && block[i] == u8(static_cast<int>((total + i) % 251));
            total += frames;
        }
        EXPECT_FALSE(error.failed()) << error.reason;
        EXPECT_EQ(total, static_cast<std::size_t>(dataBytes));
        EXPECT_TRUE(allMatch) << dataBytes;
    }
}

TEST(VocDecoder, TerminatorAfterABlockThatRunsPastTheEndIsNoSample) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"8-bit", Voc().raw({1, 12, 0, 0, k8000Hz, 0, 5, 6, 7, 0}).bytes(), {u8(5), u8(6), u8(7)}},
        {"a continuation", Voc().sound(k8000Hz, 0, {9}).raw({2, 9, 0, 0, 5, 0}).bytes(), {u8(9), u8(5)}},
        {"4-bit ADPCM", Voc().raw({1, 12, 0, 0, k8000Hz, 1, 0x80, 0x77, 0}).bytes(), {u8(135), u8(150)}},
        // A 0 inside the file, or at the end of a block that fits, is a sample.
        {"a block that fits", Voc().sound(k8000Hz, 0, {5, 0}).bytes(), {u8(5), u8(0)}},
    };
    for (const Case& c : cases) {
        Decoded result = decode(c.file);
        ASSERT_FALSE(result.openError.failed()) << c.name << ": " << result.openError.reason;
        EXPECT_EQ(result.samples, c.samples) << c.name;
    }
}

// A file of `size` bytes, sparse: a 1000-byte sound block (data i mod 251
// + 1) at the start, then zeros to the end.
class SparseSource final : public ByteSource {
public:
    explicit SparseSource(std::int64_t size) : size_(size) {
        head_ = Voc().sound(k8000Hz, 0, Bytes(1000, 0)).bytes();
        for (std::size_t i = 0; i < 1000; ++i) head_[head_.size() - 1000 + i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        auto count =
            static_cast<std::size_t>(std::clamp<std::int64_t>(size_ - position_, 0, static_cast<std::int64_t>(size)));
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < count; ++i, ++position_)
            out[i] =
                position_ < static_cast<std::int64_t>(head_.size()) ? head_[static_cast<std::size_t>(position_)] : 0;
        return static_cast<std::int64_t>(count);
    }
    bool seek(std::int64_t offset) override {
        position_ = offset;
        return offset >= 0;
    }
    std::int64_t tell() const override { return position_; }
    std::int64_t size() const override { return size_; }
    std::int64_t headBytes() const { return static_cast<std::int64_t>(head_.size()); }

private:
    Bytes head_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

TEST(VocDecoder, HugeFileEndingAWholeNumberOfWrapsPastABlockIsNotOneBlock) {
    // 2 wraps past the block's end: a block sox wrote, believed. 2^18 wraps
    // (a sparse 4 TiB file): not believed; the block plays its own 1000 bytes.
    const std::int64_t wrap = std::int64_t{1} << 24;
    struct Case {
        std::int64_t wraps;
        std::int64_t frames;
    };
    for (const Case& c : {Case{2, 1000 + 2 * wrap}, Case{std::int64_t{1} << 18, 1000}}) {
        SparseSource probe(0);
        SparseSource source(probe.headBytes() + c.wraps * wrap);
        Error error;
        auto decoder = openVocDecoder(source, error);
        ASSERT_NE(decoder, nullptr) << error.reason;
        std::vector<float> block(1 << 16);
        std::int64_t total = 0;
        // Bounded: a wrong reading of the 4 TiB file would give 2^42 frames.
        while (std::size_t frames = decoder->read(block.data(), block.size(), error)) {
            total += static_cast<std::int64_t>(frames);
            if (total > 3 * wrap) break;
        }
        EXPECT_FALSE(error.failed()) << error.reason;
        EXPECT_EQ(total, c.frames) << c.wraps << " wraps";
    }
}

using testing_support::CountingSource;

// A file of `before`, a loop of `count` over `body`, and `after`; and the
// same with what one pass plays (`pass`, else the body) written out
// count + 1 times instead.
struct LoopFile {
    Bytes looped, unrolled;
};
Bytes looped(Voc before, unsigned count, const Bytes& body, const Bytes& after) {
    return before.repeat(count).raw(body).repeatEnd().raw(after).end().bytes();
}
LoopFile loopFile(const Voc& before, unsigned count, const Bytes& body, const Bytes& after, const Bytes& pass = {}) {
    Voc unrolled = before;
    for (unsigned i = 0; i <= count; ++i) unrolled.raw(pass.empty() ? body : pass);
    return {looped(before, count, body, after), unrolled.raw(after).end().bytes()};
}

// The blocks of a Voc after its header.
Bytes blocks(const Voc& voc) { return Bytes(voc.bytes().begin() + 26, voc.bytes().end()); }

TEST(VocDecoder, LoopPassesAfterTheSecondAreReplayedWithTheSameSamples) {
    struct Case {
        const char* name;
        Voc before;
        Bytes body, after, pass;
    };
    Bytes noise(300);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 % 251);
    const Bytes some(noise.begin(), noise.begin() + 40);
    const Case cases[] = {
        {"runs at other rates, one crossing from pass to pass", Voc().sound(k8000Hz, 0, noise),
         blocks(Voc().sound(156, 0, noise).silence(20, k8000Hz).sound(100, 0, some).sound(156, 0, some)),
         blocks(Voc().sound(k8000Hz, 0, some))},
        {"an ADPCM continuation starts the body",
         Voc().sound(k8000Hz, 1, noise),
         blocks(Voc().block(2, some).sound(k8000Hz, 0, some)),
         {}},
        {"an extended block before the loop shapes only the first pass",
         Voc().sound(k8000Hz, 0, some).extended(65536 - 256000000 / 8000, 0, 0),
         blocks(Voc().sound(k4000Hz, 0, some).sound(k8000Hz, 0, some)),
         {}},
        {"an extended block ending the body shapes every later pass", Voc().sound(k8000Hz, 0, some),
         blocks(Voc().sound(k4000Hz, 0, some).extended(65536 - 256000000 / (2 * 8000), 0, 1)),
         blocks(Voc().sound(k8000Hz, 0, some))},
        {"a nested loop (once a pass) and markers",
         Voc().sound(k8000Hz, 0, some),
         blocks(Voc().block(4, {1, 0}).repeat(3).sound(k8000Hz, 0, some).repeatEnd().silence(9, k4000Hz)),
         {},
         blocks(Voc().sound(k8000Hz, 0, some).silence(9, k4000Hz))},
    };
    for (const Case& c : cases) {
        for (unsigned count : {1u, 2u, 3u, 50u}) {
            LoopFile file = loopFile(c.before, count, c.body, c.after, c.pass);
            Decoded looped = decode(file.looped, 1000);
            Decoded unrolled = decode(file.unrolled, 1000);
            ASSERT_FALSE(looped.openError.failed()) << c.name << ": " << looped.openError.reason;
            EXPECT_FALSE(looped.readError.failed()) << c.name << ": " << looped.readError.reason;
            EXPECT_GT(looped.samples.size(), 0u) << c.name;
            EXPECT_EQ(looped.format.sampleRate, unrolled.format.sampleRate) << c.name;
            EXPECT_EQ(looped.samples, unrolled.samples) << c.name << ", " << count << " repeats";
        }
    }
}

TEST(VocDecoder, LoopWorkDoesNotGrowWithItsPasses) {
    // 1000 markers and one sample a pass: the file is walked for two passes,
    // however many there are, and each pass still plays its sample.
    Voc markers;
    for (int i = 0; i < 1000; ++i) markers.block(4, {1, 0});
    const Bytes body = blocks(markers.sound(k8000Hz, 0, {200}));
    long readsForTwo = 0;
    for (unsigned count : {2u, 65534u}) {
        CountingSource source(looped(Voc(), count, body, {}));
        Decoded result = decode(source);
        EXPECT_FALSE(result.readError.failed()) << result.readError.reason;
        EXPECT_EQ(result.samples, std::vector<float>(count + 1, u8(200))) << count;
        if (count == 2) readsForTwo = source.reads;
        EXPECT_EQ(source.reads, readsForTwo) << count << " repeats";
    }
}

TEST(VocDecoder, LoopOfPiecesTooShortToHearEndsAfterTwoPasses) {
    // 100 one-sample blocks a pass at 768000 and 767000 Hz after a 1000 Hz
    // stream: each is a run of its own, too short for a frame at 1000 Hz.
    // The loop ends after two passes instead of walking 65535.
    Voc pieces;
    for (int i = 0; i < 100; ++i) pieces.newSound(i % 2 ? 767000 : 768000, 8, 1, 0, {192});
    Bytes stream(100);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(100 + i);
    CountingSource source(looped(Voc().newSound(1000, 8, 1, 0, stream), 65534, blocks(pieces), {}));
    Decoded result = decode(source);
    ASSERT_FALSE(result.openError.failed()) << result.openError.reason;
    EXPECT_FALSE(result.readError.failed()) << result.readError.reason;
    ASSERT_EQ(result.samples.size(), 100u);
    for (std::size_t i = 0; i < stream.size(); ++i) EXPECT_EQ(result.samples[i], u8(stream[i])) << i;
    // Two passes of 100 blocks, each block read in a few calls.
    EXPECT_LT(source.reads, 2000);
}

TEST(VocDecoder, SameRunTwiceGivesTheSameFramesAsOnce) {
    // A run at 11025 Hz in an 8000 Hz stream, heard once and then again (the
    // second time from the converted runs kept): both as when heard alone.
    Bytes run(3000);
    for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<std::uint8_t>(128 + 60 * std::sin(i * 0.05));
    const Bytes native(500, 140);
    Decoded once =
        decode(Voc().sound(k8000Hz, 0, native).newSound(11025, 8, 1, 0, run).sound(k8000Hz, 0, native).end().bytes());
    Decoded twice = decode(Voc()
                               .sound(k8000Hz, 0, native)
                               .newSound(11025, 8, 1, 0, run)
                               .sound(k8000Hz, 0, native)
                               .newSound(11025, 8, 1, 0, run)
                               .sound(k8000Hz, 0, native)
                               .end()
                               .bytes());
    ASSERT_FALSE(once.readError.failed()) << once.readError.reason;
    const std::size_t runFrames = once.samples.size() - 1000;
    EXPECT_EQ(runFrames, 2177u);  // round(3000 * 8000 / 11025)
    ASSERT_EQ(twice.samples.size(), 1500 + 2 * runFrames);
    auto segment = [](const std::vector<float>& v, std::size_t from, std::size_t count) {
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                  v.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    const std::vector<float> converted = segment(once.samples, 500, runFrames);
    EXPECT_EQ(segment(twice.samples, 500, runFrames), converted);
    EXPECT_EQ(segment(twice.samples, 1000 + runFrames, runFrames), converted);
}

// ---------------------------------------------------------------------------
// Through the program

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

}  // namespace
}  // namespace mm
