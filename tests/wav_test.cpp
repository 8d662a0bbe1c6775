// The wave decoder against libsndfile's own reading, and wave files through
// the real program into the file output.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mm/decode/sndfile/sndfile_decoder.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

// Writes `frames` frames of a two-tone signal with a little noise in `format`.
void writeSignal(const std::string& path, int format, int rate, int channels, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    unsigned noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
        samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 1234 * t) +
                                        0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
    }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

std::vector<float> decodeAll(ByteSource& source, StreamFormat& format, Error& error) {
    auto decoder = openSndfileDecoder(source, error);
    if (!decoder) return {};
    format = decoder->format();
    std::vector<float> all, block(4096 * static_cast<std::size_t>(format.channels));
    while (std::size_t frames = decoder->read(block.data(), 4096, error))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(frames) * format.channels);
    return all;
}

std::vector<float> decodeFile(const std::string& path, StreamFormat& format, Error& error) {
    auto source = FileSource::open(path.c_str(), error);
    if (!source) return {};
    return decodeAll(*source, format, error);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(WavDecoder, ReadsEveryEncodingAsLibsndfileDoes) {
    struct Case {
        const char* name;
        int format;
        int channels;
    };
    const Case cases[] = {
        {"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},     {"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},    {"s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},   {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
        {"ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},     {"alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 2},
        {"ima", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2}, {"msadpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1},
        {"gsm", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},    {"extensible", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2},  {"wave64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".wav");
        writeSignal(path, c.format, c.format & SF_FORMAT_GSM610 ? 8000 : 22050, c.channels, 9001);
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeFile(path, format, error);
        EXPECT_FALSE(error.failed()) << c.name << ": " << error.reason;
        EXPECT_EQ(format.channels, c.channels) << c.name;
        std::vector<float> reference = readSoundFile(path);
        EXPECT_FALSE(reference.empty()) << c.name;
        EXPECT_TRUE(sameBits(decoded, reference)) << c.name << ": " << decoded.size() << " vs " << reference.size();
    }
}

// A canonical 44-byte PCM header with whatever sizes and fields a test wants.
std::string pcmHeader(std::uint32_t riffSize, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      std::uint32_t dataSize) {
    auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    auto le32 = [&](std::uint32_t v) {
        return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16));
    };
    std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    return "RIFF" + le32(riffSize) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
           le32(rate * align) + le16(align) + le16(bits) + "data" + le32(dataSize);
}

std::string pcm16Data(int samples) {
    std::string data;
    for (int i = 0; i < samples; ++i) {
        auto v = static_cast<std::uint16_t>(i * 37);
        data += static_cast<char>(v & 0xff);
        data += static_cast<char>(v >> 8);
    }
    return data;
}

TEST(WavDecoder, PlaysWhatIsThereWhenTheHeaderLies) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t samples;  // expected, 0 when refused
        MciError refusal;
    };
    const Case cases[] = {
        {"data size past the end", pcmHeader(36 + 400000, 2, 8000, 16, 400000) + pcm16Data(1000), 1000, kMciOk},
        {"cut inside a frame", pcmHeader(36 + 4000, 2, 8000, 16, 4000) + pcm16Data(1001) + "x", 1000, kMciOk},
        {"riff size zero", pcmHeader(0, 1, 8000, 16, 2000) + pcm16Data(1000), 1000, kMciOk},
        {"no frames", pcmHeader(36, 1, 8000, 16, 0), 0, kMciNoSound},
        {"zero hertz", pcmHeader(36 + 200, 1, 0, 16, 200) + pcm16Data(100), 0, kMciBadFormat},
        {"zero channels", pcmHeader(36 + 200, 0, 8000, 16, 200) + pcm16Data(100), 0, kMciBadFormat},
        {"65535 channels", pcmHeader(36 + 200, 65535, 8000, 16, 200) + pcm16Data(100), 0, kMciBadFormat},
        {"header only", pcmHeader(36, 1, 8000, 16, 0).substr(0, 30), 0, kMciBadFormat},
    };
    for (const Case& c : cases) {
        MemorySource source(c.bytes.data(), c.bytes.size());
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeAll(source, format, error);
        if (c.refusal != kMciOk) {
            EXPECT_EQ(error.code, c.refusal) << c.name << ": " << error.reason;
            continue;
        }
        EXPECT_FALSE(error.failed()) << c.name << ": " << error.reason;
        ASSERT_EQ(decoded.size(), c.samples) << c.name;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            ASSERT_EQ(decoded[i], static_cast<float>(static_cast<std::int16_t>(i * 37)) / 32768.0f) << c.name << i;
    }
}

TEST(WavPlayback, FileOutputHoldsExactlyTheDecodedSamples) {
    TempDir dir;
    const std::string names[] = {"chime.wav", "my chime alias wav1 wait.wav", "caf\xc3\xa9 100%.wav"};
    for (const std::string& name : names) {
        std::string input = dir.file(name), output = dir.file("out.wav");
        writeSignal(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 22050);
        auto result = runProgram(kVelto, {input}, {"VELTO_OUTPUT=wav:" + output});
        EXPECT_EQ(result.exitStatus, 2) << name;
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "");
        SF_INFO info;
        std::vector<float> played;
        ASSERT_TRUE(readSoundFile(output, played, info)) << name;
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        EXPECT_TRUE(sameBits(played, readSoundFile(input))) << name;
    }
}

TEST(WavPlayback, FileOutputRefusesAnythingButARegularFileAtOnce) {
    // A FIFO without a reader used to hold the open forever.
    TempDir dir;
    writeSignal(dir.file("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 800);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (const std::string& target : {dir.file("fifo"), dir.path(), std::string("/dev/null")}) {
        auto run = runProgram(kVelto, {dir.file("ok.wav")}, {"VELTO_OUTPUT=wav:" + target, "VELTO_TRACE=1"},
                              testing_support::StdoutMode::Capture, 5000);
        EXPECT_EQ(run.signal, 0) << target << " held the program until it was killed";
        EXPECT_EQ(run.exitStatus, 2) << target;
        EXPECT_EQ(run.standardOutput, "") << target;
        EXPECT_NE(run.standardError.find("wav output " + target), std::string::npos) << run.standardError;
        EXPECT_NE(run.standardError.find("no audio output available"), std::string::npos) << run.standardError;
    }
}

TEST(WavPlayback, RefusedFilesEndQuietlyWithStatusTwoAndATracedReason) {
    TempDir dir;
    std::string random;
    unsigned state = 7;
    for (int i = 0; i < 5000; ++i) random += static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    writeFile(dir.file("random.wav"), random);
    writeFile(dir.file("empty.wav"), "");
    writeFile(dir.file("zero hertz.wav"), pcmHeader(36 + 200, 1, 0, 16, 200) + pcm16Data(100));
    writeSignal(dir.file("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 800);
    struct Case {
        std::string file;
        std::string output;
        std::string reason;  // what the trace names
    };
    const Case cases[] = {
        {"random.wav", "null", "no device plays this kind of file"},
        {"empty.wav", "null", "no device plays this kind of file"},
        {"zero hertz.wav", "null", "sound format not supported"},
        {"ok.wav", "null:fail-open", "no audio output available"},
        {"ok.wav", "jack", "no audio output available"},
        {"ok.wav", "null:fail-write-after=100", "the audio output failed"},
    };
    for (const Case& c : cases) {
        auto quiet = runProgram(kVelto, {dir.file(c.file)}, {"VELTO_OUTPUT=" + c.output});
        EXPECT_EQ(quiet.exitStatus, 2) << c.file;
        EXPECT_EQ(quiet.standardOutput, "") << c.file;
        EXPECT_EQ(quiet.standardError, "") << c.file;
        auto traced = runProgram(kVelto, {dir.file(c.file)}, {"VELTO_OUTPUT=" + c.output, "VELTO_TRACE=1"});
        EXPECT_EQ(traced.exitStatus, 2);
        EXPECT_EQ(traced.standardOutput, "");
        EXPECT_NE(traced.standardError.find("velto: command: open " + dir.file(c.file) + " alias wav1 wait\n"),
                  std::string::npos)
            << traced.standardError;
        EXPECT_NE(traced.standardError.find(c.reason), std::string::npos) << c.file << "\n" << traced.standardError;
    }
}

}  // namespace
}  // namespace mm
