// The interpreter and its devices, with an in-memory decoder and a recording
// output standing behind the real interfaces.
#include "mm/mci/interpreter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mm/convert/resample/rate_converter.h"
#include "tests/support/run_program.h"

namespace mm {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The sample a counting decoder emits for frame n: n / 2^24, exact in a
// float and within [-1, 1] for the counts used here.
float countSample(std::size_t n) { return static_cast<float>(n) / 16777216.0f; }

// Emits frames whose samples count up (see countSample), or repeat a given
// pattern, so the output can tell a lost, repeated, padded or altered frame.
// Reads come in uneven sizes. From frame `switchAt` on, the frames come in
// `later` format (a new segment). At `failAt` it fails: with the read that
// returns the last frames before it when `failWithLastFrames`, else with a
// read of none.
class CountingDecoder final : public Decoder {
public:
    // total is how many frames the decoder emits in all, failAt the first frame index at which
    // reads fail (SIZE_MAX for never), and switchAt the first frame emitted in the later format.
    struct Script {
        std::size_t total, failAt;
        bool failWithLastFrames;
        StreamFormat first, later;
        std::size_t switchAt;
        std::vector<float> pattern;
    };
    explicit CountingDecoder(Script script) : script_(std::move(script)) {}
    // Reports current_, which read() sets to the format of the frames it returns, so a caller that
    // asks after each read sees the segment those frames belong to.
    StreamFormat format() const override { return current_; }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        // Once next_ has reached failAt, every later read fails again with zero frames.
        if (next_ >= script_.failAt) {
            fail(error, kMciReadFailed, "injected read failure");
            return 0;
        }
        // A read never spans the switch: before switchAt it is capped at the segment's end, after
        // it only by the other limits.
        current_ = next_ < script_.switchAt ? script_.first : script_.later;
        std::size_t segmentEnd = next_ < script_.switchAt ? script_.switchAt : SIZE_MAX;
        // Reads take 1000 + next_ % 7 frames at most, so their sizes vary: from 0 the first takes
        // 1000, and from 1000 the next takes 1006. Capping at failAt - next_ makes a read stop
        // exactly at the failing frame.
        std::size_t count = std::min({maxFrames, script_.total - next_, std::size_t{1000} + next_ % 7,
                                      script_.failAt - next_, segmentEnd - next_});
        auto channels = static_cast<std::size_t>(current_.channels);
        // Every channel of a frame gets the same value, so any one channel of the output shows the
        // frame's index.
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                frames[i * channels + c] = script_.pattern.empty()
                                               ? countSample(next_ + i)
                                               : script_.pattern[(next_ + i) % script_.pattern.size()];
        next_ += count;
        // The error is set, but the frames are still returned, so the interpreter must play them
        // as well as report the failure.
        if (next_ == script_.failAt && script_.failWithLastFrames)
            fail(error, kMciReadFailed, "injected read failure after the last frames");
        return count;
    }

private:
    Script script_;
    // This relies on script_ being declared above current_, so that it is initialised first.
    StreamFormat current_ = script_.first;
    std::size_t next_ = 0;
};

// Owned by the Rig and filled through a reference held by RecordingOutput, so it still holds the
// samples and calls after the interpreter has let go of its output.
struct Recording {
    std::vector<float> samples;
    std::vector<std::string> calls;
};

class RecordingOutput final : public Output {
public:
    // failAfter is a number of frames (not samples) written in all, after which writes fail.
    RecordingOutput(Recording& recording, int channels, std::size_t failAfter)
        : recording_(recording), channels_(channels), failAfter_(failAfter) {}
    bool write(const float* frames, std::size_t count, Error& error) override {
        recording_.calls.push_back("write");
        // The check comes before anything is recorded, so a write that would cross the limit is
        // logged as a call but adds none of its frames. With failAfter 3000 and 2000 already
        // written, a write of 1006 fails whole.
        if (frames_ + count > failAfter_) return fail(error, kMciOutputFailed, "injected write failure");
        // The frames are interleaved, so count frames hold count * channels samples.
        recording_.samples.insert(recording_.samples.end(), frames,
                                  frames + count * static_cast<std::size_t>(channels_));
        frames_ += count;
        return true;
    }
    bool drain(Error&) override {
        recording_.calls.push_back("drain");
        return true;
    }

private:
    Recording& recording_;
    int channels_;
    // frames_ counts frames accepted so far, which is what failAfter is compared against.
    std::size_t frames_ = 0, failAfter_;
};

// The defaults give 10001 stereo frames at 44100 Hz with no failures. Being odd, 10001 is not a
// multiple of any read size the decoder uses.
struct Rig {
    std::size_t frames = 10001;
    StreamFormat format{44100, 2};
    std::size_t decoderFailsAt = SIZE_MAX;
    bool failWithLastFrames = false;
    StreamFormat laterFormat{44100, 2};
    std::size_t switchAt = SIZE_MAX;
    std::size_t outputFailsAfter = SIZE_MAX;
    bool outputMissing = false;
    MciError decoderOpenError = kMciOk;
    // Counts only decoders that were opened; kinds also records refused attempts.
    int decodersOpened = 0;
    std::vector<float> pattern;  // the decoder's samples; empty: counting
    std::vector<std::string> kinds;
    Recording recording;

    // The factories capture this, so the Rig must outlive the returned Interpreter and must not be
    // moved or copied after make().
    Interpreter make() {
        DeviceFactories factories;
        // The kind is recorded before any injected refusal, so kinds shows every file that reached
        // a decoder.
        factories.openDecoder = [this](const DecoderRow& kind, ByteSource&, Error& error) -> std::unique_ptr<Decoder> {
            kinds.push_back(kind.kind);
            if (decoderOpenError != kMciOk) {
                fail(error, decoderOpenError, "injected decoder refusal");
                return nullptr;
            }
            ++decodersOpened;
            return std::make_unique<CountingDecoder>(CountingDecoder::Script{frames, decoderFailsAt, failWithLastFrames,
                                                                             format, laterFormat, switchAt, pattern});
        };
        // The output takes its channel count from the format it is opened with, and counts that
        // many samples per frame.
        factories.openOutput = [this](StreamFormat& f, Error& error) -> std::unique_ptr<Output> {
            if (outputMissing) {
                fail(error, kMciNoAudioOutput, "injected: no output");
                return nullptr;
            }
            return std::make_unique<RecordingOutput>(recording, f.channels, outputFailsAfter);
        };
        // The real rate converter is used, so a segment at another rate is converted for real.
        factories.openResampler = makeRateConverter;
        return Interpreter(std::move(factories));
    }
};

class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The length is given explicitly because the literal holds NUL bytes, at which a plain
        // C-string conversion would stop.
        writeFile(dir.file("a.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
        // The same content under a name containing the words " alias wav1" lets a test check how
        // the open command splits its words.
        writeFile(dir.file("my song alias wav1.wav"), std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
        writeFile(dir.file("b.voc"), "Creative Voice File\x1a\x1a");
        writeFile(dir.file("c.mid"), "MThd\0\0\0\x06");
        // The .wav name paired with unrecognisable content checks that the name alone does not
        // choose a decoder.
        writeFile(dir.file("noise.wav"), "this is no sound file at all");
    }
    // Only the code is checked; the error's text is dropped.
    MciError run(Interpreter& interpreter, const std::string& command) {
        Error error;
        return interpreter.execute(command, error);
    }
    TempDir dir;
};

TEST_F(InterpreterTest, PlaysEveryFrameOnceThenDrains) {
    Rig rig;
    Interpreter interpreter = rig.make();
    EXPECT_EQ(run(interpreter, "open " + dir.file("a.wav") + " alias wav1 wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "play wav1 wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "close wav1 wait"), kMciOk);
    ASSERT_EQ(rig.recording.samples.size(), rig.frames * 2);
    // Only the second channel of each frame is checked. Since it equals countSample(i) for every i
    // in order, no frame was lost, repeated or reordered.
    for (std::size_t i = 0; i < rig.frames; ++i) ASSERT_EQ(rig.recording.samples[2 * i + 1], countSample(i));
    EXPECT_EQ(rig.recording.calls.back(), "drain");
    EXPECT_EQ(std::count(rig.recording.calls.begin(), rig.recording.calls.end(), "drain"), 1);
    EXPECT_EQ(interpreter.openDevices(), 0u);
}

TEST_F(InterpreterTest, ContentChoosesTheDecoderNotTheName) {
    Rig rig;
    Interpreter interpreter = rig.make();
    EXPECT_EQ(run(interpreter, "open " + dir.file("a.wav") + " alias one wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "open " + dir.file("b.voc") + " alias two wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "open " + dir.file("c.mid") + " alias three wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "open " + dir.file("noise.wav") + " alias four wait"), kMciUnsupportedContent);
    // Only three kinds are recorded: the unrecognised file was refused before the decoder factory
    // was called.
    EXPECT_EQ(rig.kinds, (std::vector<std::string>{"wave audio", "Creative voice", "MIDI sequence"}));
}

TEST_F(InterpreterTest, NamesWithBlanksFlagWordsAndQuotesOpen) {
    Rig rig;
    Interpreter interpreter = rig.make();
    EXPECT_EQ(run(interpreter, "open " + dir.file("my song alias wav1.wav") + " alias wav1 wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "open \"" + dir.file("my song alias wav1.wav") + "\" alias quoted wait"), kMciOk);
    // Both forms reached a decoder, unquoted as well as quoted.
    EXPECT_EQ(rig.decodersOpened, 2);
}

TEST_F(InterpreterTest, ANameEndingInFlagWordsOpensThatFile) {
    // Each holds another kind than a.wav, so the kind shows which file opened.
    writeFile(dir.file("a.wav shareable"), "MThd\0\0\0\x06");
    writeFile(dir.file("b.wav notify"), "Creative Voice File\x1a\x1a");
    writeFile(dir.file("c.wav type waveaudio"), "MThd\0\0\0\x06");
    Rig rig;
    Interpreter interpreter = rig.make();
    EXPECT_EQ(run(interpreter, "open " + dir.file("a.wav shareable") + " alias one wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "open " + dir.file("b.wav notify") + " alias two wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "open " + dir.file("c.wav type waveaudio") + " alias three wait"), kMciOk);
    // Each file holds another kind than the file its name would shrink to by dropping the flag
    // words. So "MIDI sequence" first shows that a.wav shareable opened whole, not a.wav.
    EXPECT_EQ(rig.kinds, (std::vector<std::string>{"MIDI sequence", "Creative voice", "MIDI sequence"}));
    // A name that does not exist as a whole still loses its flags.
    EXPECT_EQ(run(interpreter, "open " + dir.file("b.voc") + " shareable alias four wait"), kMciOk);
    // "b.voc shareable" does not exist, so the flag word is dropped and b.voc opens.
    EXPECT_EQ(rig.kinds.back(), "Creative voice");
}

TEST_F(InterpreterTest, FailuresHaveTheirOwnCodes) {
    std::string a = dir.file("a.wav");
    // Opening the fifo must fail rather than block, since no writer ever comes.
    mkfifo(dir.file("fifo").c_str(), 0600);
    struct Case {
        std::vector<std::string> commands;  // the last one's result is checked
        MciError expected;
    };
    // The cases cover: a play without wait, an alias differing only in case, the alias "all", an
    // explicit type, a directory, a fifo, and a device played after "close all".
    const Case cases[] = {
        {{"play wav1 wait"}, kMciUnknownDevice},
        {{"close wav1 wait"}, kMciUnknownDevice},
        {{"open " + a + " alias wav1 wait", "play wav1"}, kMciNotSupported},
        {{"open " + a + " alias wav1 wait", "play wav1 notify wait"}, kMciNotSupported},
        {{"open " + a + " alias wav1 wait", "open " + a + " alias WAV1 wait"}, kMciAliasInUse},
        {{"open " + a + " alias all wait"}, kMciBadFlag},
        {{"open " + a + " type waveaudio alias wav1 wait"}, kMciNotSupported},
        {{"open " + dir.file("missing.wav") + " alias wav1 wait"}, kMciCannotOpenFile},
        {{"open " + dir.path() + " alias wav1 wait"}, kMciCannotOpenFile},
        {{"open " + dir.file("fifo") + " alias wav1 wait"}, kMciCannotOpenFile},
        {{"open " + dir.file("noise.wav") + " alias wav1 wait"}, kMciUnsupportedContent},
        {{"open " + a + " alias wav1 wait", "play wav1 wait", "close all", "play wav1 wait"}, kMciUnknownDevice},
    };
    // Each case gets a fresh Rig and Interpreter, so no alias or device carries over between
    // cases.
    for (const Case& c : cases) {
        Rig rig;
        Interpreter interpreter = rig.make();
        MciError last = kMciOk;
        for (const std::string& command : c.commands) last = run(interpreter, command);
        EXPECT_EQ(last, c.expected) << c.commands.back();
        // An unsupported command must not have started playback.
        if (c.expected == kMciNotSupported) {
            EXPECT_TRUE(rig.recording.samples.empty());
        }
    }
}

TEST_F(InterpreterTest, RefusalsOfDecoderAndOutputPassThrough) {
    const std::string open = "open " + dir.file("a.wav") + " alias wav1 wait";
    // Each refusal code from the decoder factory comes back from open unchanged, and the failed
    // open leaves no device behind.
    for (MciError code : {kMciBadFormat, kMciNoSound, kMciNoSoundFont}) {
        Rig rig;
        rig.decoderOpenError = code;
        Interpreter interpreter = rig.make();
        EXPECT_EQ(run(interpreter, open), code);
        EXPECT_EQ(interpreter.openDevices(), 0u);
    }
    Rig noOutput;
    noOutput.outputMissing = true;
    Interpreter withoutOutput = noOutput.make();
    // The missing output is reported by the open command itself.
    EXPECT_EQ(run(withoutOutput, open), kMciNoAudioOutput);

    // A zero rate, zero channels, or 65535 channels must each be refused at open.
    for (StreamFormat bad : {StreamFormat{0, 2}, StreamFormat{44100, 0}, StreamFormat{44100, 65535}}) {
        Rig rig;
        rig.format = bad;
        Interpreter interpreter = rig.make();
        EXPECT_EQ(run(interpreter, open), kMciBadFormat) << bad.sampleRate << " " << bad.channels;
    }
}

TEST_F(InterpreterTest, ADecodingFailureStillPlaysAndDrainsWhatCameBefore) {
    // Failing with the last frames, or with a read of none after them; in the
    // stream's own format, or in a converted segment.
    struct Case {
        bool withLastFrames;
        StreamFormat later;
        std::size_t expectedFrames;
    };
    // The decoder fails at frame 5000 and switches at 2000. In the third case the last 3000 frames
    // come at 22050 Hz and are converted to 44100 Hz as 6000, so 2000 + 6000 = 8000 frames reach
    // the output.
    const Case cases[] = {
        {false, {44100, 2}, 5000},
        {true, {44100, 2}, 5000},
        {true, {22050, 2}, 2000 + 2 * 3000},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.decoderFailsAt = 5000;
        rig.failWithLastFrames = c.withLastFrames;
        rig.switchAt = 2000;
        rig.laterFormat = c.later;
        Interpreter interpreter = rig.make();
        run(interpreter, "open " + dir.file("a.wav") + " alias wav1 wait");
        // Play reports the read failure, yet the frames before it were written and the output
        // drained.
        EXPECT_EQ(run(interpreter, "play wav1 wait"), kMciReadFailed);
        EXPECT_EQ(rig.recording.samples.size(), c.expectedFrames * 2) << c.withLastFrames << c.later.sampleRate;
        EXPECT_EQ(rig.recording.calls.back(), "drain");
    }
}

TEST_F(InterpreterTest, LaterSegmentsPlayInTheFirstSegmentsFormat) {
    Rig rig;
    rig.frames = 9000;
    rig.switchAt = 3000;
    rig.laterFormat = {44100, 1};
    // A constant pattern makes every expected sample exactly 0.25, whatever channel it lands in.
    rig.pattern = {0.25f};
    Interpreter interpreter = rig.make();
    run(interpreter, "open " + dir.file("a.wav") + " alias wav1 wait");
    EXPECT_EQ(run(interpreter, "play wav1 wait"), kMciOk);
    // The mono part feeds both channels of the stereo stream, at full level.
    EXPECT_EQ(rig.recording.samples, std::vector<float>(9000 * 2, 0.25f));
}

TEST_F(InterpreterTest, AnOutputFailureStopsAtOnce) {
    Rig rig;
    rig.outputFailsAfter = 3000;
    Interpreter interpreter = rig.make();
    run(interpreter, "open " + dir.file("a.wav") + " alias wav1 wait");
    EXPECT_EQ(run(interpreter, "play wav1 wait"), kMciOutputFailed);
    // The output failure ends play without draining, and the device can still be closed.
    EXPECT_EQ(std::count(rig.recording.calls.begin(), rig.recording.calls.end(), "drain"), 0);
    EXPECT_EQ(run(interpreter, "close wav1 wait"), kMciOk);
}

TEST_F(InterpreterTest, SamplesReachTheOutputFiniteAndWithinFullScale) {
    Rig rig;
    const float inf = std::numeric_limits<float>::infinity();
    // The eight values are: a NaN, both infinities, very large finite values, values beyond full
    // scale, one at -1, and one inside the range.
    rig.pattern = {std::nanf(""), inf, -inf, 1e30f, -1e30f, 1.5f, -1.0f, 0.25f};
    rig.format = {44100, 1};
    // One mono frame per pattern value, so each value is played exactly once.
    rig.frames = rig.pattern.size();
    Interpreter interpreter = rig.make();
    EXPECT_EQ(run(interpreter, "open " + dir.file("a.wav") + " alias wav1 wait"), kMciOk);
    EXPECT_EQ(run(interpreter, "play wav1 wait"), kMciOk);
    // Non-finite samples become 0, and finite ones are clamped to [-1, 1]: 1e30 and 1.5 give 1,
    // while -1e30 gives -1.
    EXPECT_EQ(rig.recording.samples, (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.25f}));
}

}  // namespace
}  // namespace mm
