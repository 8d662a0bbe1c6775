// What is particular to the kinds FFmpeg's libraries play: an MP4 track's
// exact length from its edit list (which libavformat does not honour at the
// end), the speakers of 5.1 streams, the safety of libavformat over our
// byte source (nothing inside a file opens another file or URL), its library
// loaded only for its kinds, and damaged containers played or refused quietly.
#include "tests/fixtures/ffmpeg.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/ffmpeg/ffmpeg_decoder.h"
#include "mm/decode/ffmpeg/mp4_length.h"
#include "tests/fixtures/bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace {

using ffmpeg_fixtures::encodeTones;
using ffmpeg_fixtures::libavcodecDecode;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

// The settings every run gets, whatever the caller's environment holds.
std::vector<std::string> settings(const std::string& output, const std::string& trace = "") {
    return {"VELTO_OUTPUT=" + output, "VELTO_TRACE=" + trace};
}

// Plays `path` through the program into a WAV file; its frames and samples.
struct Played {
    int status = -1;
    std::string standardError;
    long frames = -1;
    int channels = 0;
    std::vector<float> samples;
};

Played play(const TempDir& dir, const std::string& path, const std::string& trace = "") {
    Played played;
    const std::string output = dir.file("played.wav");
    std::remove(output.c_str());
    auto run = runProgram(kVelto, {path}, settings("wav:" + output, trace));
    played.status = run.exitStatus;
    played.standardError = run.standardError;
    EXPECT_EQ(run.standardOutput, "");
    SF_INFO info{};
    if (testing_support::readSoundFile(output, played.samples, info)) {
        played.frames = static_cast<long>(info.frames);
        played.channels = info.channels;
    }
    return played;
}

// AAC in MP4 at the length of its source, whatever the channels, rate and
// container: the edit list's start and end (the end exact, from the media's
// length, where the edit's milliseconds round it). libavcodec's own decode
// plays the encoder's padding too: its length is printed beside ours. The
// frames we play are libavcodec's, from its first.
TEST(FfmpegLength, AnMp4TrackLastsWhatItsEditListSays) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int rate;
        std::vector<double> tones;
        int frames;
        bool video;
    };
    const std::vector<double> mono = {440}, stereo = {440, 660}, surround = {300, 500, 700, 60, 900, 1100};
    const Case cases[] = {
        {"AAC mono, 44.1 kHz, m4a", {"-c:a", "aac", "-f", "ipod"}, 44100, mono, 44123, false},
        {"AAC stereo, 48 kHz, m4a", {"-c:a", "aac", "-f", "ipod"}, 48000, stereo, 30001, false},
        {"AAC 5.1, 48 kHz, m4a", {"-c:a", "aac", "-f", "ipod"}, 48000, surround, 25000, false},
        {"AAC 5.1, 44.1 kHz, m4a", {"-c:a", "aac", "-f", "ipod"}, 44100, surround, 20000, false},
        {"AAC stereo, 44.1 kHz, mp4 with video",
         {"-c:a", "aac", "-c:v", "mpeg4", "-f", "mp4"},
         44100,
         stereo,
         40000,
         true},
        {"AAC stereo, 48 kHz, mp4 with video",
         {"-c:a", "aac", "-c:v", "mpeg4", "-f", "mp4"},
         48000,
         stereo,
         33333,
         true},
        {"AAC mono, 44.1 kHz, 3gp", {"-c:a", "aac", "-f", "3gp"}, 44100, mono, 12345, false},
        {"AAC stereo, 48 kHz, 3gp", {"-c:a", "aac", "-f", "3gp"}, 48000, stereo, 23456, false},
        {"MP3 stereo, 48 kHz, mp4", {"-c:a", "libmp3lame", "-f", "mp4"}, 48000, stereo, 30000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.file("in file");
        encodeTones(dir.file("source.wav"), file, c.rate, c.tones, c.frames, c.options, c.video);
        Played played = play(dir, file);
        EXPECT_EQ(played.status, 2);
        EXPECT_EQ(played.standardError, "");
        EXPECT_EQ(played.channels, static_cast<int>(c.tones.size()));
        EXPECT_EQ(played.frames, c.frames);
        SF_INFO info{};
        std::vector<float> reference = libavcodecDecode(file, dir.file("libavcodec.wav"), info);
        std::printf("%s: source %d frames, velto %ld, libavcodec %ld (%+ld)\n", c.what, c.frames, played.frames,
                    static_cast<long>(info.frames), static_cast<long>(info.frames) - c.frames);
        ASSERT_GE(reference.size(), played.samples.size());
        if (played.channels <= 2) {  // 5.1 reaches the file in the output's speaker order
            double worst = 0;
            for (std::size_t i = 0; i < played.samples.size(); ++i)
                worst = std::max(worst, static_cast<double>(std::fabs(played.samples[i] - reference[i])));
            EXPECT_LE(worst, 1e-6);
        }
    }
}

// The iTunSMPB tag, where an encoder wrote one in place of an edit list,
// says the length; an edit list outweighs it. Both read by our box walker.
TEST(FfmpegLength, TheWalkerReadsTheEditListElseTheITunSmpbTag) {
    using fixtures::be32;
    auto box = [](const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; };
    const std::string mvhd = box("mvhd", std::string(12, '\0') + be32(600) + std::string(84, '\0'));
    const std::string tkhd = box("tkhd", std::string(12, '\0') + be32(1) + std::string(68, '\0'));
    const std::string smpb = " 00000000 00000840 000001CA 0000000000010B0A 00000000 00000000";
    const std::string tag =
        box("----", box("mean", std::string(4, '\0') + "com.apple.iTunes") +
                        box("name", std::string(4, '\0') + "iTunSMPB") + box("data", std::string(8, '\0') + smpb));
    // libavformat reads the tags of a meta box whose handler is iTunes'.
    const std::string handler = box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0'));
    const std::string udta = box("udta", box("meta", std::string(4, '\0') + handler + box("ilst", tag)));
    const std::string elst =
        box("edts", box("elst", std::string(4, '\0') + be32(2) + be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + be32(0x10000) +
                                    be32(1200) + be32(1024) + be32(0x10000)));
    // The media's time scale and length: the edit (2 s from 1024) ends within
    // one of the movie's ticks (80 frames) of the media's end, or not.
    auto mdia = [&](std::uint32_t duration) {
        return box("mdia", box("mdhd", std::string(12, '\0') + be32(48000) + be32(duration) + std::string(4, '\0')));
    };
    struct Case {
        const char* what;
        std::string file;
        std::int64_t frames;  // at 48 kHz
    };
    const Case cases[] = {
        {"an edit list after an empty edit", box("moov", mvhd + box("trak", tkhd + elst)), 96000},
        {"an edit list ending with the media", box("moov", mvhd + box("trak", tkhd + elst + mdia(1024 + 96050))),
         96050},
        {"an edit list ending before the media", box("moov", mvhd + box("trak", tkhd + elst + mdia(1024 + 96100))),
         96000},
        {"an iTunSMPB tag", box("moov", mvhd + box("trak", tkhd) + udta), 0x10B0A},
        {"both", box("moov", mvhd + udta + box("trak", tkhd + elst)), 96000},
        {"another track's edit list",
         box("moov", mvhd + box("trak", box("tkhd", std::string(12, '\0') + be32(2)) + elst)), -1},
        {"an edit list cut short", box("moov", mvhd + box("trak", tkhd + elst)).substr(0, 190), -1},
        {"nothing", box("moov", mvhd), -1},
    };
    for (const Case& c : cases) {
        std::string file = box("ftyp", "M4A " + be32(0)) + c.file;
        mm::MemorySource source(file.data(), file.size());
        EXPECT_EQ(mm::readMp4Length(source, 1).framesAt(48000), c.frames) << c.what;
    }
}

// An encoder's iTunSMPB tag in place of an edit list: libavformat skips the
// priming it names, and the track ends at the length it gives. The tag goes
// into the moov box the ffmpeg command writes last.
TEST(FfmpegLength, AnITunSmpbTagWithoutAnEditListEndsTheTrack) {
    using fixtures::be32;
    auto box = [](const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; };
    TempDir dir;
    constexpr int kFrames = 27563;
    encodeTones(dir.file("source.wav"), dir.file("plain.m4a"), 44100, {440, 660}, kFrames,
                {"-c:a", "aac", "-use_editlist", "0", "-f", "ipod"});
    std::string bytes = readFile(dir.file("plain.m4a"));
    ASSERT_EQ(bytes.find("elst"), std::string::npos);
    const std::size_t moov = bytes.rfind("moov") - 4;
    const std::uint32_t moovSize = mm::readBe32(reinterpret_cast<const unsigned char*>(bytes.data() + moov));
    ASSERT_EQ(moov + moovSize, bytes.size()) << "the moov box is not the last";
    char smpb[80];
    std::snprintf(smpb, sizeof smpb, " 00000000 00000400 00000000 %016X 00000000", kFrames);
    const std::string tag = box("----", box("mean", std::string(4, '\0') + "com.apple.iTunes") +
                                            box("name", std::string(4, '\0') + "iTunSMPB") +
                                            box("data", std::string("\0\0\0\x01\0\0\0\0", 8) + smpb));
    // libavformat reads the tags of a meta box whose handler is iTunes'.
    const std::string handler = box("hdlr", std::string(8, '\0') + "mdirappl" + std::string(9, '\0'));
    const std::string udta = box("udta", box("meta", std::string(4, '\0') + handler + box("ilst", tag)));
    bytes.replace(moov, 4, be32(moovSize + udta.size()));
    writeFile(dir.file("tagged.m4a"), bytes + udta);
    SF_INFO info{};
    std::vector<float> untagged = libavcodecDecode(dir.file("plain.m4a"), dir.file("libavcodec.wav"), info);
    Played played = play(dir, dir.file("tagged.m4a"));
    EXPECT_EQ(played.status, 2);
    EXPECT_EQ(played.frames, kFrames);
    // The same frames as libavcodec's decode of the untagged file, 1024 on.
    ASSERT_GE(untagged.size(), played.samples.size() + 2048);
    double worst = 0;
    for (std::size_t i = 0; i < played.samples.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(played.samples[i] - untagged[i + 2048])));
    EXPECT_LE(worst, 1e-6);
}

// 5.1 in each codec, a tone per speaker: each channel the decoder returns
// names the speaker whose tone it carries. A side speaker counts as the
// back one of the same side (codecs name 5.1's rear pair either way).
TEST(FfmpegSpeakers, FivePointOneReachesEachSpeaker) {
    using mm::Speaker;
    // The wave file's 5.1 order: FL FR FC LFE BL BR.
    const std::vector<double> tones = {500, 700, 900, 60, 1100, 1300};
    const Speaker speakers[] = {Speaker::kFrontLeft,    Speaker::kFrontRight, Speaker::kFrontCenter,
                                Speaker::kLowFrequency, Speaker::kBackLeft,   Speaker::kBackRight};
    struct Case {
        const char* what;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"AAC in m4a", {"-c:a", "aac", "-f", "ipod"}},
        {"AC-3", {"-c:a", "ac3", "-f", "ac3"}},
        {"E-AC-3", {"-c:a", "eac3", "-f", "eac3"}},
        {"DTS", {"-strict", "-2", "-c:a", "dca", "-f", "dts"}},
        {"AAC in Matroska", {"-c:a", "aac", "-f", "matroska"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        encodeTones(dir.file("source.wav"), dir.file("in"), 48000, tones, 48000, c.options);
        std::string bytes = readFile(dir.file("in"));
        mm::StreamFormat format;
        mm::Error error;
        std::vector<float> samples = ogg_fixtures::decodeBytes(mm::openFfmpegDecoder, bytes, format, error);
        ASSERT_FALSE(error.failed()) << error.reason;
        ASSERT_EQ(format.channels, 6);
        ASSERT_TRUE(format.namedSpeakers);
        for (int channel = 0; channel < 6; ++channel) {
            std::size_t loudest = 0;
            for (std::size_t t = 1; t < tones.size(); ++t)
                if (ogg_fixtures::tonePower(samples, 6, channel, 48000, tones[t]) >
                    ogg_fixtures::tonePower(samples, 6, channel, 48000, tones[loudest]))
                    loudest = t;
            Speaker named = format.speakers[static_cast<std::size_t>(channel)];
            if (named == Speaker::kSideLeft) named = Speaker::kBackLeft;
            if (named == Speaker::kSideRight) named = Speaker::kBackRight;
            EXPECT_EQ(named, speakers[loudest]) << "channel " << channel << " carries " << tones[loudest] << " Hz";
        }
    }
}

// Files that ask libavformat to open another file or reach the network:
// a playlist, a concatenation, a session description. Each names a file
// that exists beside it; the program, traced by strace, refuses the file
// quietly, opens nothing but the file itself (and its own modules and
// libraries) and connects to nothing.
TEST(FfmpegSafety, NothingInsideAFileOpensAnotherFileOrAUrl) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"an HLS playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nTARGET\n#EXT-X-ENDLIST\n"},
        {"an ffconcat list", "ffconcat version 1.0\nfile 'TARGET'\n"},
        {"an SDP session", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio 5004 RTP/AVP 0\n"},
        {"a playlist naming a URL", "#EXTM3U\n#EXTINF:10,\nhttp://127.0.0.1:9/TARGET\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file("never_opened_target.wav");
        std::string text = c.text;
        text.replace(text.find("TARGET") == std::string::npos ? text.size() : text.find("TARGET"),
                     text.find("TARGET") == std::string::npos ? 0 : 6, target);
        ffmpeg_fixtures::encodeTones(dir.file("t.wav"), target, 8000, {440}, 800, {"-f", "wav"});
        writeFile(dir.file("list"), text);
        const std::string log = dir.file("strace.log");
        auto run = runProgram("/usr/bin/strace",
                              {"-f", "-qq", "-e", "trace=openat,connect", "-o", log, kVelto, dir.file("list")},
                              settings("null"));
        EXPECT_EQ(run.exitStatus, 2);
        std::string calls = readFile(log);
        ASSERT_NE(calls.find(dir.file("list")), std::string::npos) << "strace saw nothing: " << calls;
        EXPECT_EQ(calls.find("never_opened_target"), std::string::npos) << calls;
        EXPECT_EQ(calls.find("connect("), std::string::npos) << calls;
    }
}

// libavformat is loaded for its kinds only: a WAV file never loads it; an
// M4A does, and the trace says what the load cost.
TEST(FfmpegLoading, TheLibraryLoadsOnlyForItsKinds) {
    TempDir dir;
    encodeTones(dir.file("source.wav"), dir.file("in.m4a"), 44100, {440}, 4410, {"-c:a", "aac", "-f", "ipod"});
    struct Case {
        std::string file;
        bool loads;
    };
    const Case cases[] = {{dir.file("source.wav"), false}, {dir.file("in.m4a"), true}};
    for (const Case& c : cases) {
        Played played = play(dir, c.file, "1");
        EXPECT_EQ(played.status, 2);
        EXPECT_GT(played.frames, 0) << c.file;
        EXPECT_EQ(played.standardError.find("module velto-ffmpeg loaded") != std::string::npos, c.loads)
            << played.standardError;
    }
}

// `bytes` with a big-endian u32 written at the first `box` type's size
// field plus `offset`.
std::string patchBox(std::string bytes, const std::string& box, std::size_t offset, std::uint32_t value) {
    std::size_t at = bytes.find(box);
    EXPECT_NE(at, std::string::npos) << box;
    if (at == std::string::npos) return bytes;
    return bytes.replace(at - 4 + offset, 4, fixtures::be32(value));
}

// Damaged containers: each plays what it holds (no more than the whole
// file's frames) or is refused quietly; never a crash, a hang or noise.
TEST(FfmpegBadInput, DamagedContainersPlayWhatIsThereOrEndQuietly) {
    TempDir dir;
    encodeTones(dir.file("source.wav"), dir.file("fast.m4a"), 44100, {440, 660}, 44100,
                {"-c:a", "aac", "-movflags", "+faststart", "-f", "ipod"});
    encodeTones(dir.file("source.wav"), dir.file("in.mkv"), 44100, {440, 660}, 44100,
                {"-c:a", "flac", "-f", "matroska"});
    const std::string m4a = readFile(dir.file("fast.m4a")), mkv = readFile(dir.file("in.mkv"));
    std::string absurdCluster = mkv;
    std::size_t cluster = mkv.find("\x1F\x43\xB6\x75");
    ASSERT_NE(cluster, std::string::npos);
    absurdCluster.replace(cluster + 4, 8, std::string("\x01\x0F\xFF\xFF\xFF\xFF\xFF\xF0", 8));
    struct Case {
        const char* what;
        std::string bytes;
        bool playsSome;
    };
    const Case cases[] = {
        {"an M4A cut in half", m4a.substr(0, m4a.size() / 2), true},
        {"an M4A cut in its moov box", m4a.substr(0, m4a.find("mdat") - 200), false},
        {"an M4A whose chunk offsets point past the end", patchBox(m4a, "stco", 16, 0x7FFFFFF0), false},
        {"an M4A whose sample sizes lie", patchBox(m4a, "stsz", 12, 0x00FFFFFF), false},
        {"an M4A whose edit list is longer than its media", patchBox(m4a, "elst", 16, 100000), true},
        {"a Matroska file cut in half", mkv.substr(0, mkv.size() / 2), true},
        {"a Matroska cluster of absurd size", absurdCluster, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("bad"), c.bytes);
        Played played = play(dir, dir.file("bad"));
        EXPECT_EQ(played.status, 2);
        EXPECT_EQ(played.standardError, "");
        EXPECT_LE(played.frames, 44100 + 2048);
        if (c.playsSome) {
            EXPECT_GT(played.frames, 0);
        }
        for (float sample : played.samples) ASSERT_LE(std::fabs(sample), 1.0f);
    }
}

}  // namespace
