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
#include "tests/fixtures/wave.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using fixtures::pcm16Data;
using fixtures::pcmHeader;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const std::string kVelto = VELTO_PROGRAM;

void writeSignal(const std::string& path, int format, int rate, int channels, int frames) {
    // ASSERT inside a void helper returns only from the helper. The test's later steps still run,
    // but the failure is recorded. sf_strerror(nullptr) reports libsndfile's last error that
    // belongs to no open file.
    ASSERT_TRUE(fixtures::writeSignal(path, format, rate, channels, frames)) << path << ": " << sf_strerror(nullptr);
}

std::vector<float> decodeAll(ByteSource& source, StreamFormat& format, Error& error) {
    // When the decoder cannot open, this returns empty and leaves `format` untouched, with the
    // reason in `error`.
    auto decoder = openSndfileDecoder(source, error);
    if (!decoder) return {};
    format = decoder->format();
    // The block holds 4096 frames of interleaved samples, so its size scales with the channel
    // count read from the decoder.
    std::vector<float> all, block(4096 * static_cast<std::size_t>(format.channels));
    // The loop stops when read returns zero frames. This happens at the end and also on failure,
    // so callers must check `error` to tell the two apart.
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
    // memcmp compares bit patterns, so values must match exactly; -0 and 0 differ, unlike with ==.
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
        // The GSM 6.10 case is written at 8000 Hz and the others at 22050 Hz.
        writeSignal(path, c.format, c.format & SF_FORMAT_GSM610 ? 8000 : 22050, c.channels, 9001);
        StreamFormat format;
        Error error;
        std::vector<float> decoded = decodeFile(path, format, error);
        EXPECT_FALSE(error.failed()) << c.name << ": " << error.reason;
        EXPECT_EQ(format.channels, c.channels) << c.name;
        std::vector<float> reference = readSoundFile(path);
        EXPECT_FALSE(reference.empty()) << c.name;
        // The decoder must produce libsndfile's own float samples bit for bit, for every encoding
        // and container in the table.
        EXPECT_TRUE(sameBits(decoded, reference)) << c.name << ": " << decoded.size() << " vs " << reference.size();
    }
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

TEST(WavPlayback, FileOutputRefusesAnythingButARegularFileAtOnce) {
    // A FIFO without a reader used to hold the open forever.
    TempDir dir;
    writeSignal(dir.file("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 800);
    // A FIFO with no reader makes a plain open for writing block.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A FIFO, a directory and a device node stand for targets that are not regular files.
    for (const std::string& target : {dir.file("fifo"), dir.path(), std::string("/dev/null")}) {
        auto run = runProgram(kVelto, {dir.file("ok.wav")}, {"VELTO_OUTPUT=wav:" + target, "VELTO_TRACE=1"},
                              testing_support::StdoutMode::Capture, 5000);
        // A signal of 0 means the program ended on its own and was not killed.
        EXPECT_EQ(run.signal, 0) << target << " held the program until it was killed";
        EXPECT_EQ(run.exitStatus, 2) << target;
        EXPECT_EQ(run.standardOutput, "") << target;
        // The trace must name the refused target and report that no output could be used.
        EXPECT_NE(run.standardError.find("wav output " + target), std::string::npos) << run.standardError;
        EXPECT_NE(run.standardError.find("no audio output available"), std::string::npos) << run.standardError;
    }
}

}  // namespace
}  // namespace mm
