// Ogg Speex: the source's exact length in every mode, mono and stereo, with
// speexdec agreeing sample for sample; a stream of one page; chains;
// broken streams.
#include "tests/fixtures/speex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mm/decode/speex/speex_decoder.h"
#include "tests/fixtures/lossless.h"
#include "tests/fixtures/ogg.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using lossless_fixtures::decodeAll;
using lossless_fixtures::decodeFile;
using lossless_fixtures::largestDifference;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::TempDir;

// speexdec rounds to 16 bits, and applies stereo to the rounded samples.
// With several frames a packet it trims the last page short of its granule
// position: there its output is shorter than the source, and agrees with
// ours as far as it goes.
TEST(SpeexDecoder, LengthIsTheSourcesAndSamplesAgreeWithSpeexdec) {
    struct Case {
        const char* what;
        int rate, channels;
        long frames;
        std::vector<std::string> options;
        long speexdecFrames;  // speexdec's length
    };
    const Case cases[] = {
        {"narrowband", 8000, 1, 24001, {}, 24001},
        {"narrowband at 11025 Hz, three frames a packet", 11025, 1, 33075, {"--nframes", "3"}, 33040},
        {"wideband stereo", 16000, 2, 48000, {"--stereo"}, 48000},
        {"wideband, VBR", 16000, 1, 40000, {"--vbr"}, 40000},
        {"ultra-wideband", 32000, 1, 96017, {}, 96017},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        speex_fixtures::tone(dir.file("in.wav"), c.rate, c.channels, c.frames);
        speex_fixtures::encode(dir.file("in.wav"), dir.file("song.spx"), c.options);
        speex_fixtures::reference(dir.file("song.spx"), dir.file("ref.wav"));
        EXPECT_EQ(fixtures::recognisedKind(readFile(dir.file("song.spx"))), "Ogg Speex");
        auto decoded = decodeFile(openSpeexDecoder, dir.file("song.spx"));
        ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
        EXPECT_EQ(decoded.format.sampleRate, c.rate);
        EXPECT_EQ(decoded.format.channels, c.channels);
        EXPECT_EQ(decoded.samples.size(), static_cast<std::size_t>(c.frames * c.channels));
        std::vector<float> reference = readSoundFile(dir.file("ref.wav"));
        EXPECT_EQ(reference.size(), static_cast<std::size_t>(c.speexdecFrames * c.channels));
        EXPECT_LE(largestDifference(decoded.samples, reference), c.channels / 32768.0);
    }
}

// A stream of one page gives no lookahead by its granule position: the
// encoder's own is dropped. speexdec drops none there, and plays the
// decoder's lookahead past the end; what it plays is ours, later by both.
TEST(SpeexDecoder, AStreamOfOnePageHasTheSourcesLength) {
    struct Case {
        int rate;
        long frames;
        std::size_t lookaheads;  // the encoder's and the decoder's
    };
    const Case cases[] = {{8000, 2400, 40 + 40}, {16000, 3001, 143 + 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        TempDir dir;
        speex_fixtures::tone(dir.file("in.wav"), c.rate, 1, c.frames);
        speex_fixtures::encode(dir.file("in.wav"), dir.file("song.spx"));
        speex_fixtures::reference(dir.file("song.spx"), dir.file("ref.wav"));
        auto decoded = decodeFile(openSpeexDecoder, dir.file("song.spx"));
        ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
        EXPECT_EQ(decoded.samples.size(), static_cast<std::size_t>(c.frames));
        std::vector<float> reference = readSoundFile(dir.file("ref.wav"));
        EXPECT_LE(largestDifference(decoded.samples, reference, c.lookaheads), 1.0 / 32768);
    }
}

// Two links of other modes one after the other: two segments, each the
// length of its source.
TEST(SpeexDecoder, EveryLinkOfAChainPlaysAtItsOwnRate) {
    TempDir dir;
    speex_fixtures::tone(dir.file("a.wav"), 8000, 1, 16000);
    speex_fixtures::tone(dir.file("b.wav"), 32000, 2, 20000);
    speex_fixtures::encode(dir.file("a.wav"), dir.file("a.spx"));
    speex_fixtures::encode(dir.file("b.wav"), dir.file("b.spx"), {"--stereo"});
    testing_support::writeFile(dir.file("chain.spx"), readFile(dir.file("a.spx")) + readFile(dir.file("b.spx")));
    auto decoded = decodeFile(openSpeexDecoder, dir.file("chain.spx"));
    ASSERT_FALSE(decoded.error.failed()) << decoded.error.reason;
    ASSERT_EQ(decoded.formats.size(), 2u);
    EXPECT_EQ(decoded.formats[0].sampleRate, 8000);
    EXPECT_EQ(decoded.formats[1].sampleRate, 32000);
    EXPECT_EQ(decoded.formats[1].channels, 2);
    EXPECT_EQ(decoded.segmentFrames, (std::vector<std::size_t>{16000, 20000}));
}

// speexenc gives every stream the same serial number; chainOfCopies gives
// each link its own.
void encodeSpeex(const std::string& wav, const std::string& encoded, int) {
    const bool stereo = readFile(wav)[22] == 2;  // the wave header's channel count
    speex_fixtures::encode(wav, encoded, stereo ? std::vector<std::string>{"--stereo"} : std::vector<std::string>{});
}

// Read as it comes: the first frames before the decoder reads far, flat
// memory however many links.
TEST(SpeexDecoder, ALongChainIsReadAsItComes) {
    ogg_fixtures::expectLongChainReadAsItComes(openSpeexDecoder, encodeSpeex, {16000, {440, 660}, 3200},
                                               {8000, {550}, 1600}, 300);
}

// A stream cut short plays its pages up to the cut; one cut in its headers,
// or whose first packet lies about its mode, is refused; garbage in place
// of its sound decodes quietly.
TEST(SpeexDecoder, BrokenStreamsPlayWhatTheyHoldOrAreRefused) {
    TempDir dir;
    // Ten seconds, of pages of about a second each.
    speex_fixtures::tone(dir.file("in.wav"), 16000, 1, 160000);
    speex_fixtures::encode(dir.file("in.wav"), dir.file("song.spx"));
    const std::string file = readFile(dir.file("song.spx"));

    ogg_fixtures::expectCutsPlayTheFramesTheyHold(openSpeexDecoder, file);

    const std::string headers = file.substr(0, 150);
    MemorySource headersSource(headers.data(), headers.size());
    auto none = decodeAll(openSpeexDecoder, headersSource);
    EXPECT_EQ(none.error.code, kMciNoSound);

    std::string badMode = file;
    badMode[28 + 40] = 7;  // the header packet's mode, past the page header
    MemorySource badModeSource(badMode.data(), badMode.size());
    EXPECT_EQ(decodeAll(openSpeexDecoder, badModeSource).error.code, kMciBadFormat);
}

}  // namespace
}  // namespace mm
