// Fixtures for the Ogg Vorbis and Opus tests: tones written by libsndfile,
// encoded at test time by Debian's oggenc and opusenc, and decoded back by
// our decoders or by the reference decoders of the same libraries.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "tests/support/counting_source.h"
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

// A run of frames in one format, as a decoder returns a segment.
struct Segment {
    mm::StreamFormat format;
    std::vector<float> samples;
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(format.channels); }
};

// Every frame `open`'s decoder gives for `bytes`, one Segment per change of
// format, read in blocks of an odd size so that no block boundary lines up
// with a packet.
inline std::vector<Segment> decodeSegments(OpenFunction open, const std::string& bytes, mm::Error& error) {
    mm::MemorySource source(bytes.data(), bytes.size());
    auto decoder = open(source, error);
    if (!decoder) return {};
    std::vector<Segment> segments;
    constexpr std::size_t kBlock = 1000;
    std::vector<float> block(kBlock * mm::kMaxChannels);
    while (std::size_t frames = decoder->read(block.data(), kBlock, error)) {
        mm::StreamFormat format = decoder->format();
        if (segments.empty() || !segments.back().format.sameShape(format)) segments.push_back({format, {}});
        auto samples = static_cast<long>(frames) * format.channels;
        segments.back().samples.insert(segments.back().samples.end(), block.begin(), block.begin() + samples);
    }
    return segments;
}

// Every frame of a stream of one format; `format` gets it.
inline std::vector<float> decodeBytes(OpenFunction open, const std::string& bytes, mm::StreamFormat& format,
                                      mm::Error& error) {
    std::vector<Segment> segments = decodeSegments(open, bytes, error);
    if (segments.empty()) return {};
    EXPECT_EQ(segments.size(), 1u) << "a stream of one format comes in " << segments.size() << " formats";
    format = segments[0].format;
    return segments[0].samples;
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

// The checksum of an Ogg page (CRC-32, polynomial 0x04C11DB7, not
// reflected), computed with the checksum field as zeros.
inline std::uint32_t oggChecksum(const std::string& page) {
    std::uint32_t crc = 0;
    for (char byte : page) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Sets the checksum of the page at `at` of `bytes` (whose header and lacing
// are whole); returns the page's length.
inline std::size_t sealPage(std::string& bytes, std::size_t at) {
    constexpr std::size_t kChecksumAt = 22, kSegmentsAt = 26, kLacingAt = 27;
    auto segments = static_cast<unsigned char>(bytes[at + kSegmentsAt]);
    std::size_t length = kLacingAt + segments;
    for (std::size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(bytes[at + kLacingAt + i]);
    std::string page = bytes.substr(at, length);
    page.replace(kChecksumAt, 4, 4, '\0');
    std::uint32_t crc = oggChecksum(page);
    for (std::size_t i = 0; i < 4; ++i) bytes[at + kChecksumAt + i] = static_cast<char>(crc >> (8 * i));
    return length;
}

// A chain of `count` links, copies of `links` in turn (each a whole Ogg
// file of one stream), each copy with a serial number of its own.
inline std::string chainOfCopies(const std::vector<std::string>& links, int count) {
    constexpr std::size_t kSerialAt = 14;
    std::string chain;
    for (int k = 0; k < count; ++k) {
        std::string link = links[static_cast<std::size_t>(k) % links.size()];
        for (std::size_t at = 0; at < link.size();) {
            for (std::size_t i = 0; i < 4; ++i) link[at + kSerialAt + i] = static_cast<char>((k + 1) >> (8 * i));
            at += sealPage(link, at);
        }
        chain += link;
    }
    return chain;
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

// The bytes of `link` encoded by `encode` as a stream of serial number `serial`.
inline std::string encodeLink(const ChainLink& link, EncodeFunction encode, int serial = 1) {
    testing_support::TempDir dir;
    writeTones(dir.file("link.wav"), link.rate, link.tones, link.frames);
    encode(dir.file("link.wav"), dir.file("link.ogg"), serial);
    return testing_support::readFile(dir.file("link.ogg"));
}

// The bytes of `links`, each encoded alone by `encode` with its own serial
// number; `alone` gets what `open` decodes of each link alone.
inline std::string encodeChain(const std::vector<ChainLink>& links, EncodeFunction encode, OpenFunction open,
                               std::vector<Segment>& alone) {
    std::string chain;
    int serial = 1;
    for (const ChainLink& link : links) {
        std::string bytes = encodeLink(link, encode, serial++);
        chain += bytes;
        mm::Error error;
        std::vector<Segment> segments = decodeSegments(open, bytes, error);
        EXPECT_EQ(segments.size(), 1u);
        alone.push_back(segments.empty() ? Segment{} : segments[0]);
    }
    return chain;
}

// A chain of two links plays each link exactly as it plays alone, in its own
// format: one segment when both have the same shape, two when not.
inline void expectLinksPlayAsAlone(OpenFunction open, EncodeFunction encode, const std::string& name,
                                   const ChainLink& first, const ChainLink& second) {
    std::vector<Segment> alone;
    std::string chain = encodeChain({first, second}, encode, open, alone);
    mm::Error error;
    std::vector<Segment> segments = decodeSegments(open, chain, error);
    EXPECT_FALSE(error.failed()) << name << ": " << error.reason;
    if (alone[0].format.sameShape(alone[1].format)) {
        alone[0].samples.insert(alone[0].samples.end(), alone[1].samples.begin(), alone[1].samples.end());
        alone.pop_back();
    }
    ASSERT_EQ(segments.size(), alone.size()) << name;
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_TRUE(segments[i].format.sameShape(alone[i].format)) << name << ": segment " << i;
        ASSERT_EQ(segments[i].samples.size(), alone[i].samples.size()) << name << ": segment " << i;
        EXPECT_EQ(maxDifference(segments[i].samples, alone[i].samples), 0.0) << name << ": segment " << i;
    }
}

// A chain of `count` links alternating between `a` and `b` (of different
// shapes) is read as it comes: the first frames come before the decoder has
// read far into the file, the heap in use does not grow with the number of
// links, and every link plays whole in its own format.
inline void expectLongChainReadAsItComes(OpenFunction open, EncodeFunction encode, const ChainLink& a,
                                         const ChainLink& b, int count) {
    std::vector<Segment> alone;
    std::string bytesA = encodeLink(a, encode), bytesB = encodeLink(b, encode);
    for (const std::string* link : {&bytesA, &bytesB}) {
        mm::Error error;
        alone.push_back(decodeSegments(open, *link, error).at(0));
    }
    std::string chain = chainOfCopies({bytesA, bytesB}, count);
    std::size_t heapBefore = mallinfo2().uordblks, heapMost = heapBefore;
    testing_support::CountingSource source(chain);
    mm::Error error;
    auto decoder = open(source, error);
    ASSERT_TRUE(decoder) << error.reason;
    constexpr std::size_t kBlock = 1000;
    std::vector<float> block(kBlock * mm::kMaxChannels);
    std::size_t frames = decoder->read(block.data(), kBlock, error);
    ASSERT_GT(frames, 0u);
    EXPECT_LT(source.furthest, static_cast<std::int64_t>(chain.size() / 20))
        << "of " << chain.size() << " bytes before the first frames";
    std::vector<std::size_t> linkFrames{frames};
    std::vector<mm::StreamFormat> formats{decoder->format()};
    while ((frames = decoder->read(block.data(), kBlock, error)) > 0) {
        if (!decoder->format().sameShape(formats.back())) {
            formats.push_back(decoder->format());
            linkFrames.push_back(0);
        }
        linkFrames.back() += frames;
        heapMost = std::max<std::size_t>(heapMost, mallinfo2().uordblks);
    }
    EXPECT_FALSE(error.failed()) << error.reason;
    EXPECT_LT(heapMost - heapBefore, std::size_t{4} << 20) << "bytes of heap for " << count << " links";
    ASSERT_EQ(linkFrames.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < linkFrames.size(); ++i) {
        ASSERT_TRUE(formats[i].sameShape(alone[i % 2].format)) << "link " << i;
        ASSERT_EQ(linkFrames[i], alone[i % 2].frames()) << "link " << i;
    }
}

// Each channel of a wave file gets its own tone; after oggenc (or opusenc)
// and our decoder, each tone must come out on a channel that names the
// speaker it went in for (the wave file's channels are in the usual order).
inline void expectTonesOnTheirSpeakers(OpenFunction open, const std::string& encoder, const std::string& extension) {
    const std::vector<double> allTones = {500, 700, 900, 80, 1100, 1300, 1500, 1700};
    testing_support::TempDir dir;
    for (int channels = 1; channels <= 8; ++channels) {
        std::vector<double> tones(allTones.begin(), allTones.begin() + channels);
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
        ASSERT_EQ(format.channels, channels);
        EXPECT_TRUE(format.namedSpeakers) << channels;
        mm::SpeakerList wave = mm::usualSpeakers(channels);
        for (int c = 0; c < channels; ++c) {
            auto in = std::find(wave.begin(), wave.begin() + channels, format.speaker(c));
            ASSERT_NE(in, wave.begin() + channels) << channels << " channels: channel " << c << " names no speaker";
            double tone = tones[static_cast<std::size_t>(in - wave.begin())];
            double own = tonePower(decoded, channels, c, 48000, tone);
            for (double other : tones) {
                if (other == tone) continue;
                double stray = tonePower(decoded, channels, c, 48000, other);
                EXPECT_GT(own, 100 * stray) << channels << " channels: channel " << c << " holds " << other;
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

// A chain of two links played by the program into a wave file: the first
// link's format throughout, the first link as it decodes alone, the second
// converted to exactly round(n * rate / r) frames, no gap at the join, and
// on each output channel the second link's tone `wanted[c]` (0: none
// checked) well above `unwanted[c]`.
struct ProgramChainCase {
    std::string name;
    ChainLink first, second;
    std::vector<double> wanted, unwanted;
};

inline void expectChainPlaysJoinedThroughTheProgram(const std::string& program, OpenFunction open,
                                                    EncodeFunction encode, const std::string& extension,
                                                    const ProgramChainCase& c) {
    std::vector<Segment> alone;
    std::string chain = encodeChain({c.first, c.second}, encode, open, alone);
    testing_support::TempDir dir;
    std::string input = dir.file("chain" + extension), output = dir.file("out.wav");
    testing_support::writeFile(input, chain);
    auto result = testing_support::runProgram(program, {input}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE="});
    EXPECT_EQ(result.exitStatus, 2) << c.name;
    EXPECT_EQ(result.standardOutput + result.standardError, "") << c.name;
    SF_INFO info;
    std::vector<float> played;
    ASSERT_TRUE(testing_support::readSoundFile(output, played, info)) << c.name;
    const mm::StreamFormat& out = alone[0].format;
    ASSERT_EQ(info.samplerate, out.sampleRate) << c.name;
    ASSERT_EQ(info.channels, out.channels) << c.name;
    std::size_t firstFrames = alone[0].frames();
    auto secondFrames = static_cast<std::size_t>(
        std::llround(static_cast<double>(alone[1].frames()) * out.sampleRate / alone[1].format.sampleRate));
    auto channels = static_cast<std::size_t>(out.channels);
    ASSERT_EQ(played.size(), (firstFrames + secondFrames) * channels) << c.name;
    EXPECT_EQ(maxDifference(played, alone[0].samples, 0, alone[0].samples.size()), 0.0) << c.name;
    auto margin = static_cast<std::size_t>(out.sampleRate / 20);
    EXPECT_GT(quietestWindow(played, out.channels, out.sampleRate, firstFrames - margin, firstFrames + margin), 0.1)
        << c.name;
    std::vector<float> second(played.begin() + static_cast<long>(firstFrames * channels), played.end());
    for (std::size_t channel = 0; channel < c.wanted.size(); ++channel) {
        auto ch = static_cast<int>(channel);
        double wanted = tonePower(second, out.channels, ch, out.sampleRate, c.wanted[channel]);
        double unwanted = tonePower(second, out.channels, ch, out.sampleRate, c.unwanted[channel]);
        EXPECT_GT(wanted, 100 * unwanted) << c.name << ": channel " << channel;
    }
}

// A chain of `links` links alternating between two shapes, under limits of
// address space from 20 to 300 MB: wherever memory runs out, the program
// ends with its own status, never by a signal.
inline void expectLongChainEndsWithAStatusUnderMemoryLimits(const std::string& program, EncodeFunction encode,
                                                            const std::string& extension, int links) {
    std::string a = encodeLink({44100, {440, 660}, 2205}, encode), b = encodeLink({22050, {550}, 1102}, encode);
    testing_support::TempDir dir;
    std::string input = dir.file("chain" + extension);
    testing_support::writeFile(input, chainOfCopies({a, b}, links));
    for (int limitMb = 20; limitMb <= 300; limitMb += 20) {
        std::string command = "ulimit -v " + std::to_string(limitMb * 1024) + " && exec \"$0\" \"$1\"";
        auto result = testing_support::runProgram("/bin/sh", {"-c", command, program, input},
                                                  {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
        EXPECT_EQ(result.signal, 0) << limitMb << " MB\n" << result.standardError;
        EXPECT_EQ(result.exitStatus, 2) << limitMb << " MB\n" << result.standardError;
    }
}

}  // namespace ogg_fixtures
