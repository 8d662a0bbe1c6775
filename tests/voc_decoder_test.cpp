// The VOC decoder fed from memory: crafted block sequences and the exact
// segments they must give, the refusals, loops, and VOC files played by the
// real program into the file output, where the device joins the segments.
#include "mm/decode/voc/voc_decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/counting_source.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a VOC file from blocks.
class Voc {
public:
    // Writes the 26-byte header: 20 bytes of magic, the offset of the first block, the version,
    // and a check word. A negative check computes the word from the version as (~version + 0x1234)
    // & 0xFFFF. Any value of 0 or more is written as given, so a test can plant a wrong one. An
    // offset above 26 needs the caller to raw() that many filler bytes before the first block.
    explicit Voc(unsigned version = 0x010A, int firstBlock = 26, int check = -1) {
        const char magic[] = "Creative Voice File\x1A";
        bytes_.assign(magic, magic + 20);
        le16(static_cast<unsigned>(firstBlock));
        le16(version);
        le16(check >= 0 ? static_cast<unsigned>(check) : ((~version + 0x1234u) & 0xFFFF));
    }
    // Appends bytes with no framing. The other builders use it, and tests use it for filler,
    // hand-made block headers and deliberately truncated blocks.
    Voc& raw(const Bytes& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Frames a block as one type byte, then the body length as 24-bit little-endian, then the
    // body. A body of 16 MiB or more would lose its high bits in the size field.
    Voc& block(unsigned type, const Bytes& body) {
        bytes_.push_back(static_cast<std::uint8_t>(type));
        le24(static_cast<std::uint32_t>(body.size()));
        return raw(body);
    }
    // Type 1: 1-byte time constant, codec, data.
    Voc& sound(unsigned timeConstant, unsigned codec, const Bytes& data) {
        // Here the time constant is one byte, giving a rate of 1000000 / (256 - tc): 131 gives
        // 8000 Hz and 156 gives 10000 Hz. The codec byte follows, and the block size counts these
        // two bytes plus the data.
        Bytes body = {static_cast<std::uint8_t>(timeConstant), static_cast<std::uint8_t>(codec)};
        body.insert(body.end(), data.begin(), data.end());
        return block(1, body);
    }
    // Type 9: rate, bits, channels, codec, reserved, data.
    Voc& newSound(std::uint32_t rate, unsigned bits, unsigned channels, unsigned codec, const Bytes& data) {
        // Rate as little-endian 32 bits in Hz, so the body carries 12 header bytes before the
        // data.
        Bytes body;
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(rate >> (8 * i)));
        body.push_back(static_cast<std::uint8_t>(bits));
        body.push_back(static_cast<std::uint8_t>(channels));
        body.push_back(static_cast<std::uint8_t>(codec));
        // The codec is 16 bits wide here, which lets a test ask for 0x200.
        body.push_back(static_cast<std::uint8_t>(codec >> 8));
        // Four reserved bytes, always zero.
        body.insert(body.end(), 4, 0);
        body.insert(body.end(), data.begin(), data.end());
        return block(9, body);
    }
    // Stores length - 1 as 16 bits, so silence(3, tc) writes 2 and the decoder plays 3 frames. A
    // length of 0 wraps to 0xFFFF.
    Voc& silence(unsigned length, unsigned timeConstant) {
        return block(3, {static_cast<std::uint8_t>(length - 1), static_cast<std::uint8_t>((length - 1) >> 8),
                         static_cast<std::uint8_t>(timeConstant)});
    }
    // The decoder plays the body count + 1 times, and a count of 0xFFFF is treated as endless and
    // plays once.
    Voc& repeat(unsigned count) {
        return block(6, {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
    }
    // Type 7 closes the innermost open repeat. It has an empty body, so its size field is zero.
    Voc& repeatEnd() { return block(7, {}); }
    // The time constant is 16 bits here, with rate 256000000 / (65536 - tc) divided by the channel
    // count. Mode 0 is mono and 1 is stereo, so stereo callers pass 65536 - 256000000 / (2 *
    // rate).
    Voc& extended(unsigned timeConstant, unsigned codec, unsigned mode) {
        return block(8, {static_cast<std::uint8_t>(timeConstant), static_cast<std::uint8_t>(timeConstant >> 8),
                         static_cast<std::uint8_t>(codec), static_cast<std::uint8_t>(mode)});
    }
    // The terminator is a lone 0 byte with no size field, not a framed block.
    Voc& end() { return raw({0}); }
    const Bytes& bytes() const { return bytes_; }

private:
    void le16(unsigned value) { raw({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}); }
    void le24(std::uint32_t value) {
        raw({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16)});
    }
    // The whole file built so far, header first. Copying a Voc copies these bytes, which looped()
    // and loopFile() rely on to leave the caller's Voc unchanged.
    Bytes bytes_;
};

constexpr unsigned k8000Hz = 131;  // 1000000 / (256 - 131)
// Same formula: 1000000 / (256 - 6) = 4000 Hz.
constexpr unsigned k4000Hz = 6;

// Unsigned 8-bit to float, centred on 128: 0 gives -1, 192 gives 0.5 and 255 gives 127/128. ADPCM
// output is on the same 0..255 scale, so tests wrap those values in u8() as well.
float u8(int value) { return static_cast<float>(value - 128) / 128.0f; }
// Signed 16-bit to float: -32768 gives exactly -1 and 32767 gives just under 1.
float s16(int value) { return static_cast<float>(value) / 32768.0f; }

// A stretch of frames in one rate and channel count, as the decoder gave it.
struct Segment {
    int rate = 0, channels = 0;
    std::vector<float> samples;
    // The defaulted comparison checks rate, channels and every sample with exact float equality,
    // so the tests demand bit-exact output, not nearly equal output.
    bool operator==(const Segment&) const = default;
};

// Lets gtest print whole segments when an EXPECT_EQ on them fails.
std::ostream& operator<<(std::ostream& out, const Segment& segment) {
    out << "{" << segment.rate << " Hz, " << segment.channels << " ch:";
    for (float sample : segment.samples) out << " " << sample;
    return out << "}";
}

struct Decoded {
    // Set when openVocDecoder refused the file; the other fields then keep their defaults.
    Error openError;
    // The error from the last read, if any. No further read is made after it.
    Error readError;
    StreamFormat format;  // before the first read
    std::vector<Segment> segments;
    std::vector<float> samples;       // every segment's, one after another
    std::size_t framesWithError = 0;  // given by the read that set readError
};

// Reads the whole sound as the device does: room for any channel count, the
// format taken after each read, no read after one that set an error.
Decoded decode(ByteSource& source, std::size_t chunkFrames = 4096) {
    // Segments are built from the format read after each read, so a segment boundary falls
    // wherever the decoder's format changes between reads.
    Decoded result;
    auto decoder = openVocDecoder(source, result.openError);
    if (!decoder) return result;
    result.format = decoder->format();
    // Each frame gets room for kMaxChannels, because a later block may have more channels than the
    // first. read writes frames * current channels floats.
    std::vector<float> block(chunkFrames * kMaxChannels);
    // A read returning 0 frames ends the stream. A read that sets an error may still return
    // nonzero frames, and they are kept below.
    while (std::size_t frames = decoder->read(block.data(), chunkFrames, result.readError)) {
        // Taken after the read, so it describes the frames just delivered, not the ones still to
        // come.
        const StreamFormat format = decoder->format();
        // Only a change of rate or channel count opens a new segment. A change of codec at the
        // same shape continues the current one.
        if (result.segments.empty() || result.segments.back().rate != format.sampleRate ||
            result.segments.back().channels != format.channels)
            result.segments.push_back({format.sampleRate, format.channels, {}});
        // Only frames * channels floats of the block are valid. For example, 3 stereo frames copy
        // 6 floats and ignore the rest of the buffer.
        const auto end =
            block.begin() + static_cast<std::ptrdiff_t>(frames * static_cast<std::size_t>(format.channels));
        result.segments.back().samples.insert(result.segments.back().samples.end(), block.begin(), end);
        result.samples.insert(result.samples.end(), block.begin(), end);
        // The frames of the failing read are kept first, then the loop stops. framesWithError lets
        // a test check that the error came along with the last audio, not after it.
        if (result.readError.failed()) {
            result.framesWithError = frames;
            break;
        }
    }
    return result;
}

Decoded decode(const Bytes& bytes, std::size_t chunkFrames = 4096) {
    // The source points into bytes, which stays alive for the whole call because it is the
    // caller's argument.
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
    // Codec numbers used below: in type 1 blocks, 0 is 8-bit PCM and 1, 2, 3 are 4-, 3- and 2-bit
    // ADPCM. In type 9 blocks, 0 is 8-bit, 2 is 3-bit ADPCM, 4 is 16-bit PCM, 6 is A-law and 7 is
    // mu-law. Truncated cases use raw headers whose size field promises more than follows. In the
    // 16-bit cases, 0x00 0x40 is 16384 (0.5) and 0x00 0xC0 is -16384 (-0.5). A silence at 4000 Hz
    // inside an 8000 Hz stream doubles its frame count.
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
    // Each file must open, read without error, report its format before the first read, and give
    // one segment of exactly the expected samples.
    for (const Case& c : cases) {
        Decoded result = decode(c.file);
        ASSERT_FALSE(result.openError.failed()) << c.name << ": " << result.openError.reason;
        EXPECT_FALSE(result.readError.failed()) << c.name << ": " << result.readError.reason;
        EXPECT_EQ(result.format.sampleRate, c.rate) << c.name;
        EXPECT_EQ(result.format.channels, c.channels) << c.name;
        // Wrapping the expectation in a one-element vector also fails a case that was split into
        // several segments, even when the concatenated samples match.
        EXPECT_EQ(result.segments, (std::vector<Segment>{{c.rate, c.channels, c.samples}})) << c.name;
    }
}

// A block in another rate or channel count starts a segment of its own,
// with the block's samples as they are; a silence is a duration, played
// in the rate of the segment around it.
TEST(VocDecoder, BlocksInAnotherShapeStartSegments) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Segment> segments;
    };
    // Silence is measured in time, not frames. For example, 2 frames at 8000 Hz become 4 frames in
    // a 16000 Hz segment. Blocks with no whole frame, such as empty data, an ADPCM reference
    // alone, or 3 bytes of 16-bit stereo, must neither open a segment nor end one.
    const Case cases[] = {
        {"a rate change and back",
         Voc()
             .newSound(8000, 8, 1, 0, {10, 20})
             .newSound(16000, 8, 1, 0, {30, 40, 50})
             .sound(k8000Hz, 0, {60})
             .end()
             .bytes(),
         {{8000, 1, {u8(10), u8(20)}}, {16000, 1, {u8(30), u8(40), u8(50)}}, {8000, 1, {u8(60)}}}},
        {"a stereo block after a mono one",
         Voc().sound(k8000Hz, 0, {192}).newSound(8000, 8, 2, 0, {192, 128}).end().bytes(),
         {{8000, 1, {0.5f}}, {8000, 2, {0.5f, 0.0f}}}},
        {"a mono block between stereo ones",
         Voc()
             .newSound(8000, 8, 2, 0, {192, 64})
             .sound(k8000Hz, 0, {160})
             .newSound(8000, 8, 2, 0, {64, 192})
             .end()
             .bytes(),
         {{8000, 2, {0.5f, -0.5f}}, {8000, 1, {0.25f}}, {8000, 2, {-0.5f, 0.5f}}}},
        {"another codec at the same rate and channel count goes on in the segment",
         Voc().sound(k8000Hz, 0, {200}).newSound(8000, 8, 1, 7, {0xFF}).sound(k8000Hz, 1, {0x80, 0x77}).end().bytes(),
         {{8000, 1, {u8(200), 0.0f, u8(135), u8(150)}}}},
        {"a continuation goes on in its block's segment",
         Voc().sound(k8000Hz, 0, {1}).newSound(11025, 8, 2, 0, {192, 64}).block(2, {64, 192}).end().bytes(),
         {{8000, 1, {u8(1)}}, {11025, 2, {0.5f, -0.5f, -0.5f, 0.5f}}}},
        {"an extended block's rate and channels",
         Voc()
             .sound(k8000Hz, 0, {1})
             .extended(65536 - 256000000 / (2 * 22050), 0, 1)
             .sound(0, 0, {192, 64})
             .end()
             .bytes(),
         {{8000, 1, {u8(1)}}, {22050, 2, {0.5f, -0.5f}}}},
        {"silence in a segment at another rate keeps its duration at that rate",
         Voc()
             .sound(k8000Hz, 0, {1})
             .newSound(16000, 8, 1, 0, {2})
             .silence(2, k8000Hz)
             .sound(k8000Hz, 0, {3})
             .end()
             .bytes(),
         {{8000, 1, {u8(1)}}, {16000, 1, {u8(2), 0, 0, 0, 0}}, {8000, 1, {u8(3)}}}},
        {"a block at another rate with no sound starts no segment",
         Voc()
             .sound(k8000Hz, 0, {1})
             .newSound(16000, 8, 1, 0, {})
             .newSound(16000, 4, 1, 1, {0x80})
             .newSound(16000, 16, 2, 4, {1, 2, 3})
             .sound(k8000Hz, 0, {2})
             .end()
             .bytes(),
         {{8000, 1, {u8(1), u8(2)}}}},
        {"the first segment is the first block with sound, after silence and empty blocks",
         Voc().newSound(16000, 8, 1, 0, {}).silence(2, k4000Hz).newSound(8000, 8, 2, 0, {192, 64}).end().bytes(),
         {{8000, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0.5f, -0.5f}}}},
        {"the rates at the ends of what plays",
         Voc().newSound(1000, 8, 1, 0, {1}).newSound(768000, 8, 1, 0, {2, 3}).end().bytes(),
         {{1000, 1, {u8(1)}}, {768000, 1, {u8(2), u8(3)}}}},
    };
    // The same checks as above, but against a list of segments in order.
    for (const Case& c : cases) {
        Decoded result = decode(c.file);
        ASSERT_FALSE(result.openError.failed()) << c.name << ": " << result.openError.reason;
        EXPECT_FALSE(result.readError.failed()) << c.name << ": " << result.readError.reason;
        // format() before the first read already says what the first read gives.
        EXPECT_EQ(result.format.sampleRate, c.segments.front().rate) << c.name;
        EXPECT_EQ(result.format.channels, c.segments.front().channels) << c.name;
        EXPECT_EQ(result.segments, c.segments) << c.name;
    }
}

TEST(VocDecoder, RefusesFilesItCannotPlayWithDistinctCodes) {
    struct Case {
        const char* name;
        Bytes file;
        MciError code;
    };
    // A RIFF/WAVE start, so the magic check fails and the file is not treated as VOC at all.
    Bytes notVoc = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    Bytes shortHeader = Voc().bytes();
    // Cuts the header to 22 bytes, inside the version word, so the magic matches but the header is
    // incomplete.
    shortHeader.resize(22);
    // The codes separate three cases: not VOC at all, VOC with nothing to play, and VOC with a
    // format that cannot play. extended(65535, ...) asks for 256000000 Hz. A type 9 block with
    // bits 16 and codec 0 contradicts itself.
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
        // Each refusal must come at open time, with its own code.
        EXPECT_EQ(result.openError.code, c.code) << c.name << ": " << result.openError.reason;
        // Each refusal must also carry a non-empty reason for tracing.
        EXPECT_NE(result.openError.reason[0], '\0') << c.name;
    }
}

TEST(VocDecoder, RefusedBlockAfterSoundEndsWithBadFormatGivenWithTheLastFrames) {
    // Two playable blocks, then an unknown codec 9. The 8-bit block after it must never play,
    // because the error ends the stream.
    Bytes file = Voc()
                     .sound(k8000Hz, 0, {64, 192})
                     .newSound(16000, 8, 1, 0, {192})
                     .sound(k8000Hz, 9, {1, 2, 3})
                     .sound(k8000Hz, 0, {1})
                     .end()
                     .bytes();
    Decoded result = decode(file);
    ASSERT_FALSE(result.openError.failed()) << result.openError.reason;
    // Both blocks before the bad one arrive whole, each in its own segment because the rates
    // differ.
    EXPECT_EQ(result.segments, (std::vector<Segment>{{8000, 1, {-0.5f, 0.5f}}, {16000, 1, {0.5f}}}));
    EXPECT_EQ(result.readError.code, kMciBadFormat);
    // The read that reports the error also delivers the 16000 Hz block's single frame. An error
    // read returns its frames, not zero.
    EXPECT_EQ(result.framesWithError, 1u);
    // The reason must name the codec that was refused.
    EXPECT_NE(std::string(result.readError.reason).find("codec 9"), std::string::npos) << result.readError.reason;
}

// A 16-bit tone written in three blocks, the middle one at another rate, with
// the phase running on across the joins as a recording would.
Bytes threeBlockTone(double frequency, int rate, int frames, int middleRate) {
    // time is shared by reference across the three blocks, so the sine's phase continues at each
    // join even though the step 1 / blockRate changes.
    auto block = [&](int blockRate, int count, double& time) {
        Bytes data;
        for (int i = 0; i < count; ++i) {
            // An amplitude of 16000 stays well inside 16 bits. The value is stored low byte first,
            // and the shift keeps the sign in the high byte.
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
    // The middle block holds frames * middleRate / rate frames, so all three blocks last about as
    // long. For example, 500 frames at 8000 Hz give 689 at 11025 Hz, after integer division.
    voc.newSound(static_cast<std::uint32_t>(middleRate), 16, 1, 4, block(middleRate, frames * middleRate / rate, time));
    voc.newSound(static_cast<std::uint32_t>(rate), 16, 1, 4, block(rate, frames, time));
    return voc.end().bytes();
}

TEST(VocDecoder, ReadingInSmallPiecesGivesTheSameSegments) {
    // Reading in chunks as small as one frame must give the same segments as one large chunk.
    // Block and segment joins must therefore not depend on where a read ends.
    Bytes file = threeBlockTone(300, 8000, 500, 11025);
    // Splice ADPCM, silence and a stereo block in front of the terminator.
    file.pop_back();
    Bytes tail = Voc()
                     .sound(k8000Hz, 1, {0x80, 0x77, 0x3A, 0xF1})
                     .silence(7, k4000Hz)
                     .sound(200, 2, {0x70, 0x6D})
                     .newSound(8000, 16, 2, 4, {0, 0x40, 0, 0xC0, 0, 0x20, 0, 0xE0})
                     .end()
                     .bytes();
    // Skips the tail's own 26-byte header and appends only its blocks.
    file.insert(file.end(), tail.begin() + 26, tail.end());
    Decoded whole = decode(file, 4096);
    ASSERT_FALSE(whole.readError.failed()) << whole.readError.reason;
    // The tail joins the third 8000 Hz segment: the ADPCM block is at 8000 Hz and the 4000 Hz
    // silence keeps its duration. Time constant 200 gives 1000000 / 56, which is 17857 Hz, and the
    // 16-bit stereo block opens the fifth segment.
    ASSERT_EQ(whole.segments.size(), 5u);  // 8000, 11025, 8000, 17857 Hz, then stereo
    for (std::size_t chunk : {1, 3, 5, 1000}) {
        Decoded pieces = decode(file, chunk);
        EXPECT_FALSE(pieces.readError.failed()) << pieces.readError.reason;
        EXPECT_EQ(pieces.segments, whole.segments) << "chunks of " << chunk;
    }
}

// Serves a VOC file with one big 8-bit sound block without holding it:
// byte i of the data is i mod 251. The size field wraps at 16 MiB, as sox
// writes it; a terminator ends the file.
class LargeBlockSource final : public ByteSource {
public:
    explicit LargeBlockSource(std::int64_t dataBytes) : dataBytes_(dataBytes) {
        // The size counts the 2 header bytes (time constant and codec) plus the data, masked to 24
        // bits. For example, 0x1000000 + 1000 data bytes give a field of 1002.
        auto field = static_cast<std::uint32_t>((dataBytes + 2) & 0xFFFFFF);
        header_ = Voc()
                      .raw({1, static_cast<std::uint8_t>(field), static_cast<std::uint8_t>(field >> 8),
                            static_cast<std::uint8_t>(field >> 16), k8000Hz, 0})
                      .bytes();
    }
    // Generates each byte from position_: header bytes first, then data bytes i mod 251, then the
    // single 0 terminator. Nothing is read past size().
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
    // Any offset is stored, but a negative one reports failure. Reads at or past size() return 0
    // bytes.
    bool seek(std::int64_t offset) override {
        position_ = offset;
        return offset >= 0;
    }
    std::int64_t tell() const override { return position_; }
    // Header, data, and one byte for the terminator.
    std::int64_t size() const override { return static_cast<std::int64_t>(header_.size()) + dataBytes_ + 1; }

private:
    Bytes header_;
    // The real data length. The header's size field may hold only its low 24 bits.
    std::int64_t dataBytes_;
    std::int64_t position_ = 0;
};

TEST(VocDecoder, StreamsBlocksOfTheLargestSizeAndPastIt) {
    // The largest size the field holds, and a block sox wrote past it.
    for (std::int64_t dataBytes : {std::int64_t{0xFFFFFF} - 2, std::int64_t{0x1000000} + 1000}) {
        // The first size is the field's largest value, 0xFFFFFF. The second wraps past it, so the
        // field alone understates the block by 16 MiB.
        LargeBlockSource source(dataBytes);
        Error error;
        auto decoder = openVocDecoder(source, error);
        ASSERT_NE(decoder, nullptr) << error.reason;
        std::vector<float> block(4096);
        std::size_t total = 0;
        bool allMatch = true;
        // Counts every frame and compares it with the pattern, which checks both the length of the
        // play and the order of its bytes across the 24-bit wrap.
        while (std::size_t frames = decoder->read(block.data(), block.size(), error)) {
            for (std::size_t i = 0; i < frames; ++i)
                allMatch = allMatch && block[i] == u8(static_cast<int>((total + i) % 251));
            total += frames;
        }
        EXPECT_FALSE(error.failed()) << error.reason;
        // The whole data must play, including the part past what the size field says.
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
    // When a block's size runs past the end of the file, a final 0 byte is read as the terminator,
    // not as a sample. When the block fits, its last 0 is ordinary data. In the ADPCM case, 0x80
    // is the reference, 0x77 gives 135 and 150, and the trailing 0 plays nothing.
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
        // Compares the concatenated samples, so segment splits play no part here.
        EXPECT_EQ(result.samples, c.samples) << c.name;
    }
}

// A file of `size` bytes, sparse: a 1000-byte sound block (data i mod 251
// + 1) at the start, then zeros to the end.
class SparseSource final : public ByteSource {
public:
    // The block is built with 1000 zero bytes and then filled with i mod 251 + 1, so no data byte
    // is 0 and the data cannot be mistaken for the zeros that follow. No terminator is written;
    // the file runs on in zeros.
    explicit SparseSource(std::int64_t size) : size_(size) {
        head_ = Voc().sound(k8000Hz, 0, Bytes(1000, 0)).bytes();
        for (std::size_t i = 0; i < 1000; ++i) head_[head_.size() - 1000 + i] = static_cast<std::uint8_t>(i % 251 + 1);
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        // The byte count is clamped between zero and the request, so reads at or past size_ return
        // 0.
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
    // The size of the real head bytes, which the test uses to build a file a whole number of 16
    // MiB wraps longer.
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
        // A zero-sized probe, used only to learn headBytes() before choosing the real size.
        SparseSource probe(0);
        // The file ends exactly c.wraps * 2^24 bytes after the block's stated end. With 2 wraps,
        // the block plays 1000 + 2 * 2^24 frames. With 2^18 wraps, the file is 2^42 bytes (4 TiB)
        // and the block plays only its stated 1000.
        SparseSource source(probe.headBytes() + c.wraps * wrap);
        Error error;
        auto decoder = openVocDecoder(source, error);
        ASSERT_NE(decoder, nullptr) << error.reason;
        std::vector<float> block(1 << 16);
        std::int64_t total = 0;
        // Bounded: a wrong reading of the 4 TiB file would give 2^42 frames.
        while (std::size_t frames = decoder->read(block.data(), block.size(), error)) {
            total += static_cast<std::int64_t>(frames);
            // Stops once the count is past anything the believed case could give, so a wrong
            // reading ends the test early rather than streaming for hours.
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
    // Two files that should decode to identical segments: one with a real loop and one with the
    // passes written out.
    Bytes looped, unrolled;
};
// Takes before by value, so appending the loop leaves the caller's Voc unchanged.
Bytes looped(Voc before, unsigned count, const Bytes& body, const Bytes& after) {
    return before.repeat(count).raw(body).repeatEnd().raw(after).end().bytes();
}
LoopFile loopFile(const Voc& before, unsigned count, const Bytes& body, const Bytes& after, const Bytes& pass = {}) {
    Voc unrolled = before;
    // Writes count + 1 passes, matching repeat(count) playing its body count + 1 times. A
    // non-empty pass stands in for bodies that do not replay as written, such as ones holding a
    // nested loop.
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
    // A non-constant pattern (i * 37 mod 251), so a pass replayed from the wrong place shows up as
    // different samples.
    Bytes noise(300);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 % 251);
    const Bytes some(noise.begin(), noise.begin() + 40);
    // The cases stress what a replayed pass must restore. A segment spans the loop's start and
    // end. An ADPCM continuation opens the body and follows the ADPCM block before the loop. An
    // extended block either shapes only the first sound block or shapes every pass after the
    // first. Time constant 100 gives 1000000 / 156 Hz, and a nested repeat inside the body plays
    // once per pass.
    const Case cases[] = {
        {"blocks at other rates, a segment running on from one pass into the next",
         Voc().sound(k8000Hz, 0, noise),
         blocks(Voc().sound(156, 0, noise).silence(20, k8000Hz).sound(100, 0, some).sound(156, 0, some)),
         blocks(Voc().sound(k8000Hz, 0, some)),
         {}},
        {"an ADPCM continuation starts the body",
         Voc().sound(k8000Hz, 1, noise),
         blocks(Voc().block(2, some).sound(k8000Hz, 0, some)),
         {},
         {}},
        {"an extended block before the loop shapes only the first pass",
         Voc().sound(k8000Hz, 0, some).extended(65536 - 256000000 / 8000, 0, 0),
         blocks(Voc().sound(k4000Hz, 0, some).sound(k8000Hz, 0, some)),
         {},
         {}},
        {"an extended block ending the body shapes every later pass",
         Voc().sound(k8000Hz, 0, some),
         blocks(Voc().sound(k4000Hz, 0, some).extended(65536 - 256000000 / (2 * 8000), 0, 1)),
         blocks(Voc().sound(k8000Hz, 0, some)),
         {}},
        {"a nested loop (once a pass) and markers",
         Voc().sound(k8000Hz, 0, some),
         blocks(Voc().block(4, {1, 0}).repeat(3).sound(k8000Hz, 0, some).repeatEnd().silence(9, k4000Hz)),
         {},
         blocks(Voc().sound(k8000Hz, 0, some).silence(9, k4000Hz))},
    };
    for (const Case& c : cases) {
        // Counts of 1 and 2 cover passes before any replay can apply. Counts of 3 and 50 make the
        // decoder reuse what it learned from the first two passes.
        for (unsigned count : {1u, 2u, 3u, 50u}) {
            LoopFile file = loopFile(c.before, count, c.body, c.after, c.pass);
            Decoded looped = decode(file.looped, 1000);
            Decoded unrolled = decode(file.unrolled, 1000);
            ASSERT_FALSE(looped.openError.failed()) << c.name << ": " << looped.openError.reason;
            EXPECT_FALSE(looped.readError.failed()) << c.name << ": " << looped.readError.reason;
            // Guards against both files decoding to nothing, which would compare equal.
            EXPECT_GT(looped.samples.size(), 0u) << c.name;
            EXPECT_EQ(looped.segments, unrolled.segments) << c.name << ", " << count << " repeats";
        }
    }
}

TEST(VocDecoder, LoopWorkDoesNotGrowWithItsPasses) {
    // 1000 markers and one sample a pass: the file is walked for two passes,
    // however many there are, and each pass still plays its sample.
    Voc markers;
    for (int i = 0; i < 1000; ++i) markers.block(4, {1, 0});
    // A body of 1000 marker blocks and one 8-bit sample, so walking the file costs many reads per
    // pass.
    const Bytes body = blocks(markers.sound(k8000Hz, 0, {200}));
    long readsForTwo = 0;
    // Count 2 runs first and sets the baseline. The 65534-repeat file must then take exactly as
    // many source reads while still giving 65535 samples.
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
    // 100 one-sample blocks a pass at 768000 and 767000 Hz, each a segment
    // of its own: the loop ends after two passes instead of walking 65535.
    Voc pieces;
    // Adjacent blocks alternate between two rates, so each single-frame block is its own segment
    // and no pass can merge with the next.
    for (int i = 0; i < 100; ++i) pieces.newSound(i % 2 ? 767000 : 768000, 8, 1, 0, {192});
    Bytes stream(100);
    for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(100 + i);
    // One 100-frame block at 1000 Hz comes before the loop, so the first segment holds real
    // content before the tiny ones.
    CountingSource source(looped(Voc().newSound(1000, 8, 1, 0, stream), 65534, blocks(pieces), {}));
    Decoded result = decode(source);
    ASSERT_FALSE(result.openError.failed()) << result.openError.reason;
    EXPECT_FALSE(result.readError.failed()) << result.readError.reason;
    std::vector<Segment> expected = {{1000, 1, {}}};
    for (std::uint8_t sample : stream) expected[0].samples.push_back(u8(sample));
    // Only two passes of 100 one-frame segments each, 200 in all, even though the loop asks for
    // 65535 passes.
    for (int i = 0; i < 200; ++i) expected.push_back({i % 2 ? 767000 : 768000, 1, {0.5f}});
    EXPECT_EQ(result.segments, expected);
    // Two passes of 100 blocks, each block read in a few calls.
    EXPECT_LT(source.reads, 2000);
}

// ---------------------------------------------------------------------------
// Through the program

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

// Path of the program under test, taken from a macro.
const std::string kVelto = VELTO_PROGRAM;

// What the program wrote for a VOC file played into the file output.
struct Played {
    testing_support::ProgramResult run;
    // Filled by readSoundFile from the WAV header: the rate and channel count the program wrote.
    SF_INFO info{};
    std::vector<float> samples;
};

// Writes the VOC into a temporary directory, runs the program with its output routed to a WAV file
// there, and reads that file back. The run result is kept so tests can check exit status and
// output streams.
Played play(const Bytes& file, const std::string& name = "in.voc") {
    TempDir dir;
    const std::string voc = dir.file(name);
    const std::string wav = dir.file("out.wav");
    writeFile(voc, std::string(file.begin(), file.end()));
    Played played;
    played.run = runProgram(kVelto, {voc}, {"VELTO_OUTPUT=wav:" + wav});
    testing_support::readSoundFile(wav, played.samples, played.info);
    return played;
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    // Returns empty when the range runs past the end, so a short output makes the comparison fail
    // instead of reading out of bounds.
    if (from + count > samples.size()) return {};
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(from),
                              samples.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(VocProgram, PlaysEveryBlockIntoTheFileOutput) {
    // 1500 frames at 11025 Hz, then 3000 at 22050 Hz, then 1500 at 11025 Hz.
    Bytes file = threeBlockTone(440, 11025, 1500, 22050);
    file.pop_back();
    // A loop of ADPCM and a silence at 10989 Hz (time constant 165).
    Bytes tail = Voc().repeat(1).sound(165, 1, {0x80, 0x77, 0x3A}).repeatEnd().silence(10, 165).end().bytes();
    file.insert(file.end(), tail.begin() + 26, tail.end());
    Decoded decoded = decode(file);
    ASSERT_FALSE(decoded.readError.failed()) << decoded.readError.reason;
    ASSERT_EQ(decoded.segments.size(), 4u);

    // A name with spaces and multi-byte UTF-8 characters, to check that the path reaches the
    // decoder intact.
    Played played = play(file, "chime r\xC3\xA9sum\xC3\xA9 1.voc");
    // The program is expected to exit with status 2 and write nothing to either stream.
    EXPECT_EQ(played.run.exitStatus, 2);
    EXPECT_EQ(played.run.standardOutput, "");
    EXPECT_EQ(played.run.standardError, "");
    // The output takes the first segment's rate and channel count. The other segments are
    // converted to it.
    EXPECT_EQ(played.info.samplerate, 11025);
    EXPECT_EQ(played.info.channels, 1);
    // Every segment for its length at the first one's rate: 1500 frames,
    // 3000 at twice the rate, 1500, and 8 + 10 at 10989 Hz.
    EXPECT_EQ(played.samples.size(), 3 * 1500 + 18u);
    // Segments at the stream's rate come out as decoded.
    EXPECT_EQ(slice(played.samples, 0, 1500), decoded.segments[0].samples);
    // Segments 0 and 2 are already at the output rate and must come through unchanged. The 22050
    // Hz middle segment is resampled, so it is only counted, not compared.
    EXPECT_EQ(slice(played.samples, 3000, 1500), decoded.segments[2].samples);
}

TEST(VocProgram, BlocksInAnotherChannelCountPlayInTheFirstBlocksChannels) {
    struct Case {
        const char* name;
        Bytes file;
        int channels;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"a stereo block in a mono stream is averaged",
         Voc().sound(k8000Hz, 0, {192}).newSound(8000, 8, 2, 0, {192, 128}).end().bytes(),
         1,
         {0.5f, 0.25f}},
        {"a mono block in a stereo stream fills both channels",
         Voc().newSound(8000, 8, 2, 0, {192, 64}).sound(k8000Hz, 0, {160}).end().bytes(),
         2,
         {0.5f, -0.5f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases) {
        Played played = play(c.file);
        EXPECT_EQ(played.run.exitStatus, 2) << c.name;
        EXPECT_EQ(played.info.samplerate, 8000) << c.name;
        EXPECT_EQ(played.info.channels, c.channels) << c.name;
        // Stereo into mono averages each frame: (0.5 + 0) / 2 = 0.25. Mono into stereo copies 160,
        // which is 0.25, into both channels.
        EXPECT_EQ(played.samples, c.samples) << c.name;
    }
}

TEST(VocProgram, UnplayableFileExitsQuietlyAndTheTraceSaysWhy) {
    TempDir dir;
    const std::string voc = dir.file("past end.voc");
    // A first-block offset of 4000 points past the end of a file of a few dozen bytes, so open
    // fails.
    Bytes file = Voc(0x010A, 4000).sound(k8000Hz, 0, {1}).end().bytes();
    writeFile(voc, std::string(file.begin(), file.end()));
    // With null output and no trace, the failure is silent: status 2 and both streams empty.
    auto quiet = runProgram(kVelto, {voc}, {"VELTO_OUTPUT=null"});
    EXPECT_EQ(quiet.exitStatus, 2);
    EXPECT_EQ(quiet.standardOutput, "");
    EXPECT_EQ(quiet.standardError, "");
    auto traced = runProgram(kVelto, {voc}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
    EXPECT_EQ(traced.exitStatus, 2);
    // With the trace variable set, stderr must say why the file was refused.
    EXPECT_NE(traced.standardError.find("past the end"), std::string::npos) << traced.standardError;
}

}  // namespace
}  // namespace mm
