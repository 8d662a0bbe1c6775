// What every kind of file must do, one row per kind: the layer's table of
// recognisers names it; the real program plays it into the file output
// (VELTO_OUTPUT=wav:PATH, 32-bit float) quietly, exactly as the kind's
// decoder decodes it and the conversion stage converts it, and as its
// reference does; the files it cannot play end quietly with
// exit status 2 and a reason in the trace; and random bytes are never it.
// A kind's own folder tests only what is particular to its codec.
//
// The reference of each row:
//   lossless kinds  bit-exact against what libsndfile, sox or `flac -d` make
//                   of the same file (or the encoder's input)
//   lossy kinds     the reference decoder (oggdec, opusdec, mpg123) agrees
//                   within its output's precision, and the length is exact
//   synthesised     MIDI, modules and AdLib songs: our decoder's output, the
//                   song's shape being the business of the kind's own tests
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mm/convert/conversion_stage.h"
#include "mm/convert/speaker_mix.h"
#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "tests/fixtures/adlib.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/chip.h"
#include "tests/fixtures/ffmpeg.h"
#include "tests/fixtures/gamemidi.h"
#include "tests/fixtures/lossless.h"
#include "tests/fixtures/midi.h"
#include "tests/fixtures/mp3.h"
#include "tests/fixtures/musepack.h"
#include "tests/fixtures/ogg.h"
#include "tests/fixtures/recognise.h"
#include "tests/fixtures/sid.h"
#include "tests/fixtures/speex.h"
#include "tests/fixtures/tags.h"
#include "tests/fixtures/tracker.h"
#include "tests/fixtures/voc.h"
#include "tests/fixtures/wave.h"
#include "tests/fixtures/wavpack.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using fixtures::Bytes;
using testing_support::kSoundFont;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

// What the program must write for a row's file.
struct Expected {
    int rate = 0;
    int channels = 0;
    long frames = 0;
    std::vector<float> samples;  // interleaved
    double tolerance = 0;        // 0: bit for bit
};

// Writes a row's file at `path` (in `dir`, beside any scratch files) and
// says what playing it must give.
using MakeFunction = std::function<Expected(const TempDir& dir, const std::string& path)>;

struct KindRow {
    const char* kind;      // as the layer's table names it
    const char* fileName;  // never the kind's own extension: content decides
    MakeFunction make;
    int timeoutMs = 20000;  // for the program's run: more for a long sound
};

Expected fromSoundFile(const std::string& path, long frames, double tolerance = 0) {
    Expected expected;
    SF_INFO info;
    EXPECT_TRUE(readSoundFile(path, expected.samples, info)) << path;
    expected.rate = info.samplerate;
    expected.channels = info.channels;
    expected.frames = frames;
    expected.tolerance = tolerance;
    return expected;
}

// Everything the decoder the layer picks for the file at `path` gives,
// from the same module the program loads (it stands beside this test),
// through a conversion stage into the first segment's format in the
// output's channel order, with the rate converter the program loads: the
// stream the program hands its output.
Expected asDecoded(const std::string& path) {
    Expected expected;
    mm::Error error;
    // A file source, as the program's, so that a decoder finds the files
    // beside it (WavPack's correction file).
    auto file = mm::FileSource::open(path.c_str(), error);
    if (!file) {
        ADD_FAILURE() << path << ": " << error.reason;
        return expected;
    }
    mm::ByteSource& source = *file;
    const mm::DecoderRow* row = mm::recogniseFile(source, error);
    auto open =
        row == nullptr
            ? nullptr
            : reinterpret_cast<OpenDecoderFunction>(mm::moduleSymbol(row->module, VELTO_OPEN_DECODER_SYMBOL, error));
    mm::DecoderSettings settings;
    settings.soundFont = kSoundFont;
    std::unique_ptr<mm::Decoder> decoder(open == nullptr ? nullptr : open(source, settings, error));
    if (!decoder) {
        ADD_FAILURE() << path << ": " << error.reason;
        return expected;
    }
    const mm::StreamFormat stream = mm::outputOrder(decoder->format());
    auto resampler = [](int inRate, int outRate, int channels, mm::Error& failure) {
        auto make = reinterpret_cast<OpenResamplerFunction>(
            mm::moduleSymbol("velto-resample", VELTO_OPEN_RESAMPLER_SYMBOL, failure));
        return std::unique_ptr<mm::Resampler>(make == nullptr ? nullptr : make(inRate, outRate, channels, failure));
    };
    mm::ConversionStage stage(stream, std::numeric_limits<std::int64_t>::max(), resampler,
                              [&expected, &stream](const float* frames, std::size_t count, mm::Error&) {
                                  expected.samples.insert(expected.samples.end(), frames,
                                                          frames + count * static_cast<std::size_t>(stream.channels));
                                  return true;
                              });
    std::vector<float> block(4096 * mm::kMaxChannels);
    while (std::size_t got = decoder->read(block.data(), 4096, error))
        EXPECT_TRUE(stage.push(block.data(), got, decoder->format(), error)) << path << ": " << error.reason;
    EXPECT_FALSE(error.failed()) << path << ": " << error.reason;
    EXPECT_TRUE(stage.finish(error)) << path << ": " << error.reason;
    expected.rate = stream.sampleRate;
    expected.channels = stream.channels;
    expected.frames = static_cast<long>(expected.samples.size() / static_cast<std::size_t>(stream.channels));
    return expected;
}

// A sound file made by sox from a noisy tone (every bit of every sample in
// use), read back by libsndfile as the reference.
MakeFunction bySox(std::vector<std::string> options, const char* type) {
    return [options, type](const TempDir& dir, const std::string& path) {
        lossless_fixtures::noise(dir.file("source.wav"), 32000, 2, 16, 0.4);
        std::vector<std::string> arguments = {"-V1", dir.file("source.wav")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-t", type, path});
        lossless_fixtures::tool("sox", arguments);
        return fromSoundFile(path, 12800);
    };
}

// A FLAC stream of a 24-bit noisy tone, with `options` for the flac
// command and `head` in front; the reference is `flac -d` of the stream.
MakeFunction byFlac(std::vector<std::string> options, Bytes head = "") {
    return [options, head](const TempDir& dir, const std::string& path) {
        lossless_fixtures::noise(dir.file("source.wav"), 48000, 2, 24, 0.5);
        std::vector<std::string> arguments = {"-s", "-f"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {"-o", dir.file("stream.flac"), dir.file("source.wav")});
        lossless_fixtures::tool("flac", arguments);
        writeFile(path, head + readFile(dir.file("stream.flac")));
        std::vector<std::string> decode = {"-s", "-d", "-f"};
        decode.insert(decode.end(), options.begin(), options.end());
        decode.insert(decode.end(), {"-o", dir.file("reference.wav"), dir.file("stream.flac")});
        lossless_fixtures::tool("flac", decode);
        return fromSoundFile(dir.file("reference.wav"), 24000);
    };
}

// A noisy tone of `frames` 8-bit and as many 16-bit samples at 11025 Hz,
// in two blocks; sox's reading of it is the reference.
Expected vocFile(const TempDir& dir, const std::string& path) {
    fixtures::VocBytes eightBit, sixteenBit;
    Bytes noise = fixtures::randomBytes(2 * 3000, 7);
    for (int i = 0; i < 3000; ++i) {
        auto tone = static_cast<int>(100 * std::sin(i * 0.0627));
        eightBit.push_back(static_cast<std::uint8_t>(128 + tone + (noise[static_cast<std::size_t>(i)] & 15)));
        int wide = tone * 256 + static_cast<unsigned char>(noise[static_cast<std::size_t>(3000 + i)]);
        sixteenBit.push_back(static_cast<std::uint8_t>(wide));
        sixteenBit.push_back(static_cast<std::uint8_t>(wide >> 8));
    }
    writeFile(path,
              fixtures::Voc().newSound(11025, 8, 1, 0, eightBit).newSound(11025, 16, 1, 4, sixteenBit).end().str());
    lossless_fixtures::tool("sox", {"-V1", "-t", "voc", path, "-e", "floating-point", "-b", "32", dir.file("ref.wav")});
    return fromSoundFile(dir.file("ref.wav"), 6000);
}

// Blocks at two rates (the stream's and twice it), a repeated ADPCM block
// of a time-constant rate near the stream's, and a silence: what the
// program writes is the VOC decoder's segments converted to the first
// block's rate, each for the time it lasts.
Expected vocOfManyBlocks(const TempDir&, const std::string& path) {
    auto tone = [](int rate, int frames, double& time) {
        fixtures::VocBytes data;
        for (int i = 0; i < frames; ++i, time += 1.0 / rate) {
            auto value = static_cast<int>(std::lround(16000 * std::sin(2 * M_PI * 440 * time)));
            data.push_back(static_cast<std::uint8_t>(value));
            data.push_back(static_cast<std::uint8_t>(value >> 8));
        }
        return data;
    };
    double time = 0;
    fixtures::Voc voc;
    voc.newSound(11025, 16, 1, 4, tone(11025, 1500, time)).newSound(22050, 16, 1, 4, tone(22050, 3000, time));
    voc.newSound(11025, 16, 1, 4, tone(11025, 1500, time));
    voc.repeat(1).sound(165, 1, {0x80, 0x77, 0x3A}).repeatEnd().silence(10, 165);
    writeFile(path, voc.end().str());
    Expected expected = asDecoded(path);
    EXPECT_EQ(expected.frames, 3 * 1500 + 2 * 4 + 10);
    return expected;
}

Expected waveFile(const TempDir&, const std::string& path) {
    EXPECT_TRUE(fixtures::writeSignal(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 22050));
    return fromSoundFile(path, 22050);
}

// oggdec writes 16-bit samples, rounded.
Expected vorbisFile(const TempDir& dir, const std::string& path) {
    ogg_fixtures::writeTones(dir.file("in.wav"), 44100, {440, 660}, 22050);
    ogg_fixtures::runTool("oggenc", {"-Q", "-o", path, dir.file("in.wav")});
    ogg_fixtures::runTool("oggdec", {"-Q", "-o", dir.file("ref.wav"), path});
    return fromSoundFile(dir.file("ref.wav"), 22050, 1.0 / 32768);
}

// Opus always decodes at 48 kHz: half a second at 44.1 kHz is 24000 frames.
Expected opusFile(const TempDir& dir, const std::string& path) {
    ogg_fixtures::writeTones(dir.file("in.wav"), 44100, {440, 660}, 22050);
    ogg_fixtures::runTool("opusenc", {"--quiet", dir.file("in.wav"), path});
    ogg_fixtures::runTool("opusdec", {"--quiet", "--float", "--rate", "48000", path, dir.file("ref.wav")});
    return fromSoundFile(dir.file("ref.wav"), 24000, 1e-5);
}

// Behind an ID3v2 tag with a picture; gapless, so exactly the tone's frames.
Expected mp3File(const TempDir& dir, const std::string& path) {
    Bytes tone = mp3_fixtures::encodeTone(dir, "lame", {"--quiet", "-V", "4"}, 44100, 2, 30000);
    writeFile(path, mp3_fixtures::id3v2Tag(std::string(5000, 'p')) + tone);
    mp3_fixtures::runEncoder("mpg123", {"-q", "-e", "f32", "-w", dir.file("ref.wav"), path});
    return fromSoundFile(dir.file("ref.wav"), 30000, 1e-6);
}

// A part at 44.1 kHz, then one at half the rate: the second part lasts as
// long as it did, twice its frames at the first part's rate.
Expected mp3ChangingRate(const TempDir& dir, const std::string& path) {
    Bytes first = mp3_fixtures::encodeTone(dir, "lame", {"--quiet", "-t", "-b", "128"}, 44100, 2, 44100);
    Bytes second = mp3_fixtures::encodeTone(dir, "lame", {"--quiet", "-t", "-b", "64"}, 22050, 2, 22050);
    writeFile(dir.file("first.mp3"), first);
    writeFile(dir.file("second.mp3"), second);
    writeFile(path, first + second);
    Expected expected = asDecoded(path);
    EXPECT_EQ(expected.rate, 44100);
    EXPECT_EQ(expected.frames, asDecoded(dir.file("first.mp3")).frames + 2 * asDecoded(dir.file("second.mp3")).frames);
    return expected;
}

// A 24-bit noisy tone through wavpack with `options`; the reference is the
// tone itself when `lossless`, else wvunpack's decoding of the file. With
// "-c" the correction file goes beside the file, named as wavpack names it.
MakeFunction byWavpack(std::vector<std::string> options, bool lossless) {
    return [options, lossless](const TempDir& dir, const std::string& path) {
        lossless_fixtures::noise(dir.file("source.wav"), 44100, 2, 24, 0.4);
        wavpack_fixtures::encode(dir.file("source.wav"), dir.file("song.wv"), options);
        writeFile(path, readFile(dir.file("song.wv")));
        if (std::find(options.begin(), options.end(), "-c") != options.end())
            writeFile(wavpack_fixtures::correctionPath(path), readFile(dir.file("song.wvc")));
        if (lossless) return fromSoundFile(dir.file("source.wav"), 17640);
        wavpack_fixtures::reference(dir.file("song.wv"), dir.file("reference.wav"));
        return fromSoundFile(dir.file("reference.wav"), 17640);
    };
}

// Musepack SV8 by mpcenc; mpcdec writes 16-bit samples, rounded.
Expected musepackFile(const TempDir& dir, const std::string& path) {
    musepack_fixtures::tone(dir.file("in.wav"), 44100, 2, 30001);
    musepack_fixtures::encode(dir.file("in.wav"), dir.file("song.mpc"));
    writeFile(path, readFile(dir.file("song.mpc")));
    musepack_fixtures::reference(dir.file("song.mpc"), dir.file("ref.wav"));
    return fromSoundFile(dir.file("ref.wav"), 30001, 1.0 / 32768);
}

// Wideband stereo by speexenc; speexdec writes 16-bit samples and applies
// stereo to them.
Expected speexFile(const TempDir& dir, const std::string& path) {
    speex_fixtures::tone(dir.file("in.wav"), 16000, 2, 48000);
    speex_fixtures::encode(dir.file("in.wav"), path, {"--stereo"});
    speex_fixtures::reference(path, dir.file("ref.wav"));
    return fromSoundFile(dir.file("ref.wav"), 48000, 2.0 / 32768);
}

// A tone per channel of `frames` at `rate`, encoded by the ffmpeg command
// with `options`. The reference: the source itself when `lossless`; else
// libavcodec's own decode by the ffmpeg command, cut to the source's length
// when the container says it (`exact`; an MP4 edit list of whole
// milliseconds), otherwise as long as libavcodec's.
MakeFunction byFfmpeg(std::vector<std::string> options, int rate, int frames, bool lossless, bool exact = false) {
    return [=](const TempDir& dir, const std::string& path) {
        ffmpeg_fixtures::encodeTones(dir.file("source.wav"), path, rate, {440, 660}, frames, options);
        if (lossless) return fromSoundFile(dir.file("source.wav"), frames);
        SF_INFO info{};
        Expected expected;
        expected.samples = ffmpeg_fixtures::libavcodecDecode(path, dir.file("libavcodec.wav"), info);
        expected.rate = info.samplerate;
        expected.channels = info.channels;
        expected.frames = exact ? frames : static_cast<long>(info.frames);
        EXPECT_GE(static_cast<long>(info.frames), expected.frames);
        expected.samples.resize(static_cast<std::size_t>(expected.frames * info.channels));
        expected.tolerance = 1e-6;
        return expected;
    };
}

// Writes `bytes`; the reference is our own decoder.
MakeFunction bySynthesis(Bytes bytes) {
    return [bytes](const TempDir&, const std::string& path) {
        writeFile(path, bytes);
        return asDecoded(path);
    };
}

Bytes midiSong() {
    using namespace midi_fixtures;
    return header(1, 2, 96) + track(event(0, tempo(400000)) + event(0, endOfTrack())) +
           track(event(0, noteOn(0, 60)) + event(96, noteOff(0, 60)) + event(48, noteOn(9, 38)) +
                 event(0, noteOn(0, 67)) + event(96, noteOff(0, 67)) + event(0, endOfTrack()));
}

const KindRow kKinds[] = {
    {"wave audio", "my chime alias wav1 wait.aiff", waveFile},
    {"AIFF", "song.aiff named.wav", bySox({}, "aiff")},
    {"Sun AU", "song caf\xc3\xa9.au named.wav", bySox({}, "au")},
    {"CAF", "song.caf named.wav", bySox({}, "caf")},
    {"8SVX", "song.8svx named.wav", bySox({"-b", "8", "-c", "1"}, "8svx")},
    {"FLAC", "song caf\xc3\xa9.flac", byFlac({})},
    {"Ogg FLAC", "song.ogg", byFlac({"--ogg"})},
    {"FLAC", "tagged.mp3", byFlac({}, fixtures::id3v2TitleTag(30) + fixtures::id3v2TitleTag(500))},
    {"Creative voice", "chime r\xc3\xa9sum\xc3\xa9 1.wav", vocFile},
    {"Creative voice", "many blocks.mid", vocOfManyBlocks},
    {"Ogg Vorbis", "caf\xc3\xa9 chime.opus", vorbisFile},
    {"Ogg Opus", "caf\xc3\xa9 chime.ogg", opusFile},
    {"MPEG audio", "a song \xc3\xbc.wav", mp3File},
    {"MPEG audio", "changing rate.ogg", mp3ChangingRate},
    {"MIDI sequence", "song 100%.wav", bySynthesis(midiSong())},
    {"tracker module", "tune.mid", bySynthesis(tracker_fixtures::fourChannelMod().bytes)},
    {"tracker module", "voice \xc3\xa9t\xc3\xa9.voc", bySynthesis(tracker_fixtures::xmSong().bytes)},
    {"Creative music", "m\xc3\xbasica.mid", bySynthesis(adlib_fixtures::cmfSong({}))},
    {"DOSBox OPL capture", "capture two.cmf", bySynthesis(adlib_fixtures::dro2(adlib_fixtures::droSong()))},
    {"Reality AdLib Tracker song", "tune.dro", bySynthesis(adlib_fixtures::radLoopingSong())},
    {"VGM chip music", "chip tune.mid", bySynthesis(chip_fixtures::vgmSong())},
    {"VGM chip music", "chip tune.vgm.wav", bySynthesis(chip_fixtures::gzip(chip_fixtures::vgmSong()))},
    {"NES sound format", "tone.spc", bySynthesis(chip_fixtures::nsfeTone(1000))},
    {"SNES SPC sound", "tone.nsf", bySynthesis(chip_fixtures::spcTone(1))},
    {"Mega Drive GYM log", "tone.vgm", bySynthesis(chip_fixtures::gymTone(60, 30))},
    {"ZX Spectrum AY sound", "tone.sap", bySynthesis(chip_fixtures::ayTone(50, 75))},
    {"WavPack", "caf\xc3\xa9 song.flac", byWavpack({"-hh"}, true)},
    {"WavPack", "hybrid song.mp3", byWavpack({"-b3", "-c"}, true)},
    {"WavPack", "lossy song.ogg", byWavpack({"-b3"}, false)},
    {"Musepack", "m\xc3\xbasica.wv", musepackFile},
    {"Ogg Speex", "voice memo.opus", speexFile},
    {"MP4/QuickTime", "aac in m4a.mp3", byFfmpeg({"-c:a", "aac", "-f", "ipod"}, 44100, 22050, false, true)},
    {"MP4/QuickTime", "mp3 in mp4.mp3", byFfmpeg({"-c:a", "libmp3lame", "-f", "mp4"}, 48000, 24000, false, true)},
    {"MP4/QuickTime", "alac.wav", byFfmpeg({"-c:a", "alac", "-f", "ipod"}, 44100, 22050, true)},
    {"Matroska/WebM", "opus in webm.ogg", byFfmpeg({"-c:a", "libopus", "-f", "webm"}, 48000, 24000, false, true)},
    {"Matroska/WebM", "vorbis.ogg", byFfmpeg({"-c:a", "libvorbis", "-f", "matroska"}, 44100, 22050, false)},
    {"Matroska/WebM", "flac in mkv.flac", byFfmpeg({"-c:a", "flac", "-f", "matroska"}, 44100, 22050, true)},
    {"Matroska/WebM", "pcm in mkv.wav", byFfmpeg({"-c:a", "pcm_s16le", "-f", "matroska"}, 44100, 22050, true)},
    {"ASF", "wma2.wav", byFfmpeg({"-c:a", "wmav2", "-f", "asf"}, 44100, 22050, false)},
    {"ASF", "wma1.mp3", byFfmpeg({"-c:a", "wmav1", "-f", "asf"}, 22050, 11025, false)},
    {"ADTS AAC", "adts.mp3", byFfmpeg({"-c:a", "aac", "-f", "adts"}, 44100, 22050, false)},
    {"AC-3", "ac3.mp3", byFfmpeg({"-c:a", "ac3", "-f", "ac3"}, 48000, 24000, false)},
    {"E-AC-3", "eac3.mp3", byFfmpeg({"-c:a", "eac3", "-f", "eac3"}, 48000, 24000, false)},
    {"DTS", "dts.wav", byFfmpeg({"-strict", "-2", "-c:a", "dca", "-f", "dts"}, 48000, 24000, false)},
    {"TTA", "tta.wav", byFfmpeg({"-c:a", "tta", "-f", "tta"}, 44100, 22050, true)},
    {"GSM 06.10", "voice.wav", byFfmpeg({"-ac", "1", "-c:a", "libgsm", "-f", "gsm"}, 8000, 8000, false)},
    {"Doom music (MUS)", "d_e1m1 song.mid", bySynthesis(gamemidi_fixtures::musSong())},
    {"Miles extended MIDI (XMI)", "intro.mus", bySynthesis(gamemidi_fixtures::xmiSong())},
    {"HMI MIDI (HMP)", "game t\xc3\xbcne.xmi", bySynthesis(gamemidi_fixtures::hmpSong())},
    {"HMI song (HMI)", "game song.hmp", bySynthesis(gamemidi_fixtures::hmiSong())},
    // Three minutes, the length of any tune, emulated cycle by cycle.
    {"SID tune", "scale tune.mod", bySynthesis(sid_fixtures::scaleTune(sid_fixtures::Clock::kNtsc)), 180000},
};

// The settings every run gets, whatever the caller's environment holds.
std::vector<std::string> settings(const std::string& output, const std::string& trace) {
    return {"VELTO_OUTPUT=" + output, "VELTO_TRACE=" + trace, std::string("VELTO_SOUNDFONT=") + kSoundFont};
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double largest = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(a[i] - b[i])));
    return largest;
}

TEST(Conformance, EveryKindPlaysThroughTheProgramAsItsReferenceDecodesIt) {
    for (const KindRow& row : kKinds) {
        SCOPED_TRACE(std::string(row.kind) + " in \"" + row.fileName + "\"");
        TempDir dir;
        const std::string input = dir.file(row.fileName), output = dir.file("out.wav");
        Expected expected = row.make(dir, input);
        ASSERT_FALSE(expected.samples.empty());
        EXPECT_EQ(fixtures::recognisedKind(readFile(input)), row.kind);

        auto run = runProgram(kVelto, {input}, settings("wav:" + output, ""), testing_support::StdoutMode::Capture,
                              row.timeoutMs);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.standardOutput, "");
        EXPECT_EQ(run.standardError, "");
        SF_INFO info;
        std::vector<float> played;
        ASSERT_TRUE(readSoundFile(output, played, info));
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        EXPECT_EQ(info.samplerate, expected.rate);
        EXPECT_EQ(info.channels, expected.channels);
        EXPECT_EQ(info.frames, expected.frames);
        ASSERT_EQ(played.size(), expected.samples.size());
        if (expected.tolerance == 0)
            EXPECT_TRUE(sameBits(played, expected.samples));
        else
            EXPECT_LE(largestDifference(played, expected.samples), expected.tolerance);
        EXPECT_TRUE(sameBits(played, asDecoded(input).samples)) << "not as the decoder decodes it";
    }
}

// A file that opens but does not play through: the program says nothing,
// exits 2, writes no sound (or, for one that breaks midway, the sound
// before the break), and the trace names why.
struct QuietRow {
    const char* what;
    std::function<Bytes(const TempDir& dir)> bytes;
    const char* traced;
    bool playsSome = false;
    std::string output = "wav";          // the VELTO_OUTPUT setting; "wav" writes into the test's folder
    std::string soundFont = kSoundFont;  // a relative name is a file in the test's folder
};

Bytes okWave(const TempDir& dir) {
    EXPECT_TRUE(fixtures::writeSignal(dir.file("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 800));
    return readFile(dir.file("ok.wav"));
}

Bytes vorbisHead(const TempDir& dir) {
    ogg_fixtures::writeTones(dir.file("in.wav"), 44100, {440, 660}, 22050);
    ogg_fixtures::runTool("oggenc", {"-Q", "-o", dir.file("in.ogg"), dir.file("in.wav")});
    return readFile(dir.file("in.ogg")).substr(0, 100);
}

Bytes wavpackCorrectionFile(const TempDir& dir) {
    lossless_fixtures::noise(dir.file("source.wav"), 8000, 1, 16, 0.1);
    wavpack_fixtures::encode(dir.file("source.wav"), dir.file("song.wv"), {"-b3", "-c"});
    return readFile(dir.file("song.wvc"));
}

// Its stream header's checksum fails.
Bytes musepackBrokenHeader(const TempDir& dir) {
    musepack_fixtures::tone(dir.file("in.wav"), 44100, 1, 3000);
    musepack_fixtures::encode(dir.file("in.wav"), dir.file("song.mpc"));
    Bytes file = readFile(dir.file("song.mpc"));
    file[12] = static_cast<char>(file[12] ^ 1);
    return file;
}

Bytes speexStream(const TempDir& dir) {
    speex_fixtures::tone(dir.file("in.wav"), 8000, 1, 24000);
    speex_fixtures::encode(dir.file("in.wav"), dir.file("in.spx"));
    return readFile(dir.file("in.spx"));
}

// Random bytes for the sound of every page after the first audio page, in
// pages that are whole and sealed: libspeex meets corrupt frames.
Bytes speexWithGarbage(const TempDir& dir) {
    Bytes file = speexStream(dir);
    std::size_t at = 0;
    for (int page = 0; at < file.size(); ++page) {
        std::size_t length = fixtures::sealPage(file, at);
        std::size_t body = 27 + static_cast<unsigned char>(file[at + 26]);
        if (page >= 3) file.replace(at + body, length - body, fixtures::randomBytes(length - body, 11 + page));
        fixtures::sealPage(file, at);
        at += length;
    }
    return file;
}

Bytes mp3BrokenMidway(const TempDir& dir) {
    Bytes tone = mp3_fixtures::encodeTone(dir, "lame", {"--quiet", "-V", "4"}, 44100, 2, 30000);
    return tone.substr(0, 12000) + fixtures::randomBytes(70000, 9);
}

const Bytes kMidiNote =
    midi_fixtures::header(0, 1, 96) + midi_fixtures::track(midi_fixtures::event(0, midi_fixtures::noteOn(0, 60)) +
                                                           midi_fixtures::event(96, midi_fixtures::noteOff(0, 60)) +
                                                           midi_fixtures::event(0, midi_fixtures::endOfTrack()));
constexpr char kNoKind[] = "not a file of any kind that plays";

std::vector<QuietRow> quietRows() {
    auto fixed = [](const Bytes& bytes) { return [bytes](const TempDir&) { return bytes; }; };
    return {
        {"random bytes", fixed(fixtures::randomBytes(20000, 3)), kNoKind},
        {"an empty file", fixed(""), kNoKind},
        {"text starting with ID3", fixed("ID3 is not a tag here, just the start of a text.\n"), kNoKind},
        {"a FLAC signature alone", fixed("fLaC"), kNoKind},
        {"an Ogg Speex header of zeros", fixed(ogg_fixtures::oggPage("Speex   1.2" + Bytes(69, '\0'))), kNoKind},
        {"a wave file of 0 Hz", fixed(fixtures::pcmHeader(36 + 200, 1, 0, 16, 200) + fixtures::pcm16Data(100)),
         "sound format not supported"},
        {"a FLAC header, then garbage", fixed(std::string("fLaC\x80\0\0\x22", 8) + fixtures::randomBytes(20000, 3)),
         "the stream holds no frames"},
        {"an Ogg Vorbis stream cut in its headers", vorbisHead, "libvorbisfile refuses it"},
        {"a VOC whose first block lies past the end",
         fixed(fixtures::Voc(0x010A, 4000).sound(fixtures::kVoc8000Hz, 0, {1}).end().str()), "past the end"},
        {"a MIDI file with garbage for a track",
         fixed(midi_fixtures::header(0, 1, 96) + midi_fixtures::bytes({0, 1, 2, 3, 0, 0, 0, 0})), "garbage"},
        {"a MIDI file with no soundfont where the setting says", fixed(kMidiNote), "no such file", false, "wav",
         "/nonexistent/soundfont.sf2"},
        {"a MIDI file with a soundfont FluidSynth cannot load",
         [](const TempDir& dir) {
             writeFile(dir.file("broken.sf2"), std::string("RIFF\x04\0\0\0sfbk", 12));
             return kMidiNote;
         },
         "fluidsynth error", false, "wav", "broken.sf2"},
        {"an MPEG stream breaking midway", mp3BrokenMidway, "mpg123_read", true},
        {"a WavPack correction file alone", wavpackCorrectionFile, "can't unpack correction files alone"},
        {"a Musepack stream header failing its checksum", musepackBrokenHeader, "libmpcdec refuses it"},
        {"an Ogg Speex stream cut in its headers", [](const TempDir& dir) { return speexStream(dir).substr(0, 150); },
         "the file holds no sound frames"},
        {"an Ogg Speex stream of garbage for sound", speexWithGarbage, "speex: a corrupt frame", true},
        {"a CMF file of its header only", fixed(adlib_fixtures::cmfSong({}).substr(0, 89)),
         "the CMF music block holds no event"},
        // libadplug would loop for ever on it.
        {"CMF music taking no time",
         fixed(adlib_fixtures::cmf(adlib_fixtures::bytes({0, 0xC0, 0, 0, 0x90, 60, 100}), 96, 48)),
         "the CMF music takes no time"},
        {"a DRO capture of no register writes",
         [](const TempDir&) {
             Bytes two = adlib_fixtures::dro2(adlib_fixtures::droSong());
             return two.substr(0, 26 + static_cast<std::size_t>(two[25]));
         },
         "the DRO capture holds no register writes"},
        {"a RAD song cut before its patterns", fixed(adlib_fixtures::radLoopingSong().substr(0, 60)),
         "the RAD song's instruments or order list are broken or cut short"},
        {"an MP4 of video only",
         [](const TempDir& dir) {
             ffmpeg_fixtures::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=0.5", "-c:v", "mpeg4",
                                      "-f", "mp4", dir.file("video")});
             return readFile(dir.file("video"));
         },
         "the file holds video only"},
        {"text starting with ftyp", fixed("abcdftypisom is a word in this text\n"), kNoKind},
        {"a gzip file that is no VGM", fixed(chip_fixtures::gzip(fixtures::randomBytes(20000, 3))), kNoKind},
        {"a VGZ whose header claims 4 GiB",
         fixed(chip_fixtures::gzip(chip_fixtures::vgmSong().substr(0, 8).replace(4, 4, fixtures::le32(0xFFFFFFF0)) +
                                   chip_fixtures::vgmSong().substr(8))),
         "more than any holds"},
        {"a VGZ inflating to 32 MiB of nothing", fixed(chip_fixtures::vgzBomb(32u << 20)),
         "the VGM's commands take no time"},
        {"an NSFE whose code chunk runs past the end",
         fixed(chip_fixtures::nsfeTone(1000).replace(20, 4, fixtures::le32(0x7FFFFFFF))),
         "the NSFE's chunks do not hold together"},
        {"an AY whose block list runs on into its text, past the file",
         fixed(chip_fixtures::ayTone(50, 75).replace(0x32, 1, "\xE1")), "the AY's pointers lead out of the file"},
        {"a PC Engine tune cut by a byte, on which libgme crashes",
         [](const TempDir&) {
             Bytes tune = chip_fixtures::hesTone();
             tune.pop_back();
             return tune;
         },
         "libgme died while opening the file"},
        {"a VGM whose DAC reads 2 GiB away",
         fixed(chip_fixtures::vgm(chip_fixtures::bytes({0xE0}) + fixtures::le32(0x7FFFFFF0) +
                                  chip_fixtures::bytes({0x8F}))),
         "DAC reads run outside"},
        {"an XMI directory without sequences", fixed(gamemidi_fixtures::xmi({})),
         "the XMI file holds no sequence with events"},
        {"a MUS score ending at once", fixed(gamemidi_fixtures::mus(gamemidi_fixtures::musScoreEnd())),
         "holds no MIDI message"},
        {"an HMP file of its header only", fixed(gamemidi_fixtures::hmp({""}).substr(0, 0x40)),
         "the HMP file ends before its first track"},
        {"an HMI file cut before its table of tracks", fixed(gamemidi_fixtures::hmiSong().substr(0, 0x100)),
         "the HMI file ends before its table of tracks"},
        {"an RSID tune", fixed(sid_fixtures::rsidTune(false)), "KERNAL ROM, which is not installed"},
        {"an RSID tune of a BASIC program", fixed(sid_fixtures::rsidTune(true)),
         "needs the C64's BASIC and KERNAL ROMs, which are not installed"},
        {"a PSID tune of Compute!'s Sidplayer data",
         [](const TempDir&) {
             sid_fixtures::Psid header;
             header.flags |= 1;
             return sid_fixtures::psid(header, sid_fixtures::scaleCode(sid_fixtures::Clock::kPal));
         },
         "Compute!'s Sidplayer data"},
        {"a PSID header, then garbage", fixed("PSID" + fixtures::randomBytes(4000, 16)), kNoKind},
        {"a wave file on an output that cannot open", okWave, "no audio output available", false, "null:fail-open"},
        {"a wave file on an output there is none of", okWave, "no audio output available", false, "jack"},
        {"a wave file on an output failing midway", okWave, "the audio output failed", false,
         "null:fail-write-after=100"},
    };
}

TEST(Conformance, FilesThatDoNotPlayEndQuietlyWithATracedReason) {
    for (const QuietRow& row : quietRows()) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const std::string input = dir.file("in put.wav"), output = dir.file("out.wav");
        writeFile(input, row.bytes(dir));
        std::string outputSetting = row.output == "wav" ? "wav:" + output : row.output;
        auto environment = [&](const std::string& trace) {
            auto entries = settings(outputSetting, trace);
            entries.back() = "VELTO_SOUNDFONT=" + (row.soundFont[0] == '/' ? row.soundFont : dir.file(row.soundFont));
            return entries;
        };
        auto quiet = runProgram(kVelto, {input}, environment(""));
        EXPECT_EQ(quiet.exitStatus, 2);
        EXPECT_EQ(quiet.standardOutput, "");
        EXPECT_EQ(quiet.standardError, "");
        if (row.playsSome) {
            EXPECT_FALSE(readSoundFile(output).empty());
        } else {
            EXPECT_NE(access(output.c_str(), F_OK), 0) << "an output was written";
        }
        auto traced = runProgram(kVelto, {input}, environment("1"));
        EXPECT_EQ(traced.exitStatus, 2);
        EXPECT_EQ(traced.standardOutput, "");
        EXPECT_NE(traced.standardError.find("velto: command: open " + input + " alias wav1 wait\n"), std::string::npos)
            << traced.standardError;
        EXPECT_NE(traced.standardError.find(row.traced), std::string::npos) << traced.standardError;
    }
}

// Random bytes are no kind at all; and random bytes behind the first four
// bytes of each kind's own file (its signature, where it has one at the
// start) are never that kind, though they get past its first comparison.
// A file starting "MThd" is a MIDI file, damaged or not (the MIDI decoder
// mends what it can), so there the four bytes decide; the decoder's quiet
// refusal of such a file is a row of the test above.
TEST(Conformance, RandomBytesAreNeverAKind) {
    int plain = 0, behindASignature = 0;
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        Bytes noise = fixtures::randomBytes(seed * 37 % 9000, seed);
        EXPECT_EQ(fixtures::recognisedKind(noise), "") << "seed " << seed;
        ++plain;
    }
    for (const KindRow& row : kKinds) {
        TempDir dir;
        row.make(dir, dir.file("file"));
        const Bytes head = readFile(dir.file("file")).substr(0, 4);
        if (head == "MThd") continue;
        for (std::uint32_t seed = 1; seed <= 100; ++seed) {
            Bytes bytes = head + fixtures::randomBytes(seed * 91 % 9000, seed * 7919);
            EXPECT_NE(fixtures::recognisedKind(bytes), row.kind) << row.fileName << ", seed " << seed;
            ++behindASignature;
        }
    }
    std::printf("%d random buffers, %d behind a kind's first four bytes\n", plain, behindASignature);
}

}  // namespace
