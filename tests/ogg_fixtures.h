// Fixtures for the Ogg Vorbis and Opus tests: tones written by libsndfile,
// encoded at test time by Debian's oggenc and opusenc, and decoded back by
// our decoders or by the reference decoders of the same libraries.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace ogg_fixtures {

// Writes a 16-bit wave file of `frames` frames in which channel c holds a
// sine at tones[c] with a little noise, in the wave file's channel order
// (FL, FR, FC, LFE, BL, BR, SL, SR for 7.1; back centre for 6.1).
inline void writeTones(const std::string& path, int rate, const std::vector<double>& tones, int frames) {
    auto channels = static_cast<int>(tones.size());
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = (channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if (channels > 2) {
        // The encoders read the speakers from the wave file's channel mask.
        static const int kWaveOrder[][8] = {
            {},
            {},
            {},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_REAR_LEFT,
             SF_CHANNEL_MAP_REAR_RIGHT},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
             SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
             SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
             SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT}};
        int map[8];
        for (int c = 0; c < channels; ++c) map[c] = kWaveOrder[channels][c];
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, static_cast<int>(sizeof(int)) * channels);
    }
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    unsigned noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
        samples[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * tones[i % static_cast<std::size_t>(channels)] * t) +
                                        0.02 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
    }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

// Runs a Debian encoder or decoder; fails the test when it fails.
inline void runTool(const std::string& tool, const std::vector<std::string>& arguments) {
    auto result =
        testing_support::runProgram("/usr/bin/" + tool, arguments, {}, testing_support::StdoutMode::Capture, 60000);
    ASSERT_EQ(result.exitStatus, 0) << tool << " failed (tools/setup.sh installs it): " << result.standardError;
}

using OpenFunction = std::unique_ptr<mm::Decoder> (*)(mm::ByteSource&, mm::Error&);

// Every frame `open`'s decoder gives for `bytes`, in blocks of an odd size
// so that no block boundary lines up with a packet.
inline std::vector<float> decodeBytes(OpenFunction open, const std::string& bytes, mm::StreamFormat& format,
                                      mm::Error& error) {
    mm::MemorySource source(bytes.data(), bytes.size());
    auto decoder = open(source, error);
    if (!decoder) return {};
    format = decoder->format();
    constexpr std::size_t kBlock = 1000;
    auto channels = static_cast<std::size_t>(format.channels);
    std::vector<float> all, block(kBlock * channels);
    while (std::size_t frames = decoder->read(block.data(), kBlock, error))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(frames * channels));
    return all;
}

// The power of channel `channel` at `frequency` (Goertzel), over all frames.
inline double tonePower(const std::vector<float>& samples, int channels, int channel, int rate, double frequency) {
    double coefficient = 2 * std::cos(2 * M_PI * frequency / rate), s1 = 0, s2 = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < samples.size();
         i += static_cast<std::size_t>(channels)) {
        double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The largest difference between two runs of samples of the same length.
inline double maxDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from = 0,
                            std::size_t count = SIZE_MAX) {
    double worst = 0;
    for (std::size_t i = from; i < std::min({a.size(), b.size(), from + std::min(count, a.size())}); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    return worst;
}

// An Ogg page header (version, flags) holding one packet of `packet`.
inline std::string oggPage(const std::string& packet, int version = 0, int flags = 0x02) {
    std::string page = "OggS";
    page += static_cast<char>(version);
    page += static_cast<char>(flags);
    page += std::string(20, '\0');  // granule, serial, sequence, checksum
    std::string lacing;
    std::size_t left = packet.size();
    while (left >= 255) {
        lacing += '\xff';
        left -= 255;
    }
    lacing += static_cast<char>(left);
    page += static_cast<char>(lacing.size());
    return page + lacing + packet;
}

// Cuts of `whole` (an encoded file of pages short enough that each cut
// keeps most of the sound before it) play part of its sound, exactly as
// the whole file plays it, without an error.
inline void expectCutsPlayTheFramesTheyHold(OpenFunction open, const std::string& whole) {
    mm::StreamFormat format;
    mm::Error error;
    std::vector<float> all = decodeBytes(open, whole, format, error);
    for (double part : {0.3, 0.7, 0.99}) {
        mm::Error cutError;
        std::string cut = whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * part));
        std::vector<float> some = decodeBytes(open, cut, format, cutError);
        EXPECT_FALSE(cutError.failed()) << part << ": " << cutError.reason;
        EXPECT_GT(static_cast<double>(some.size()), static_cast<double>(all.size()) * (part - 0.2)) << part;
        EXPECT_LT(some.size(), all.size()) << part;
        EXPECT_EQ(maxDifference(some, all, 0, some.size()), 0.0) << part;
    }
}

// One link of a chained Ogg file: `frames` frames at `rate`, a tone per channel.
struct ChainLink {
    int rate;
    std::vector<double> tones;
    int frames;
};

// Encodes a wave file into an Ogg file of serial number `serial`.
using EncodeFunction = void (*)(const std::string& wav, const std::string& encoded, int serial);

// The bytes of `first` and then `second`, each encoded alone by `encode`
// with its own serial number; `firstAlone` gets what `open` decodes of the
// first link alone.
inline std::string encodeChain(const ChainLink& first, const ChainLink& second, EncodeFunction encode,
                               OpenFunction open, std::vector<float>& firstAlone) {
    testing_support::TempDir dir;
    std::string chain;
    int serial = 1;
    for (const ChainLink* link : {&first, &second}) {
        writeTones(dir.file("link.wav"), link->rate, link->tones, link->frames);
        encode(dir.file("link.wav"), dir.file("link.ogg"), serial++);
        std::string bytes = testing_support::readFile(dir.file("link.ogg"));
        chain += bytes;
        mm::StreamFormat format;
        mm::Error error;
        if (link == &first) firstAlone = decodeBytes(open, bytes, format, error);
    }
    return chain;
}

// Each channel of a wave file gets its own tone; after oggenc (or opusenc)
// and our decoder, each tone must come out on the channel it went in on.
inline void expectTonesOnTheirSpeakers(OpenFunction open, const std::string& encoder, const std::string& extension) {
    const std::vector<double> allTones = {500, 700, 900, 80, 1100, 1300, 1500, 1700};
    testing_support::TempDir dir;
    for (std::size_t channels = 3; channels <= 8; ++channels) {
        std::vector<double> tones(allTones.begin(), allTones.begin() + static_cast<long>(channels));
        if (channels == 4 || channels == 5) tones[3] = 1900;  // no LFE below 5.1: a full-range tone
        writeTones(dir.file("in.wav"), 48000, tones, 24000);
        std::string encoded = dir.file("in" + extension);
        if (encoder == "oggenc")
            runTool(encoder, {"-Q", "-o", encoded, dir.file("in.wav")});
        else
            runTool(encoder, {"--quiet", dir.file("in.wav"), encoded});
        mm::StreamFormat format;
        mm::Error error;
        std::vector<float> decoded = decodeBytes(open, testing_support::readFile(encoded), format, error);
        ASSERT_EQ(format.channels, static_cast<int>(channels));
        for (std::size_t c = 0; c < channels; ++c) {
            double own = tonePower(decoded, format.channels, static_cast<int>(c), 48000, tones[c]);
            for (std::size_t other = 0; other < channels; ++other) {
                if (other == c) continue;
                double stray = tonePower(decoded, format.channels, static_cast<int>(c), 48000, tones[other]);
                EXPECT_GT(own, 100 * stray) << channels << " channels: channel " << c << " holds " << tones[other];
            }
        }
    }
}

// The lowest level (RMS) of any 5 ms window between two frames: near 0 at a gap.
inline double quietestWindow(const std::vector<float>& samples, int channels, int rate, std::size_t fromFrame,
                             std::size_t toFrame) {
    auto window = static_cast<std::size_t>(rate / 200);
    double quietest = 1e9;
    for (std::size_t start = fromFrame; start + window <= toFrame; start += window / 2) {
        double energy = 0;
        for (std::size_t i = start * static_cast<std::size_t>(channels); i < (start + window) * channels; ++i)
            energy += samples[i] * samples[i];
        quietest = std::min(quietest, std::sqrt(energy / static_cast<double>(window * channels)));
    }
    return quietest;
}

}  // namespace ogg_fixtures
