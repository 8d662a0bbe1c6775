// MPEG audio fixtures made at test time: a tone of an exact length written
// here, encoded by Debian's lame (Layer III) or twolame (Layer II), and the
// tags that files carry around their frames, built byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mm/decode/mp3/mpeg_frames.h"
#include "tests/support/run_program.h"

namespace mp3_fixtures {

// Writes `frames` frames of a two-tone 16-bit PCM WAV at `path`.
inline void writeTone(const std::string& path, int rate, int channels, std::int64_t frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] =
                0.3f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 110 * c) * static_cast<double>(i) / rate)) +
                0.1f * static_cast<float>(std::sin(2 * M_PI * 1234.0 * static_cast<double>(i) / rate));
    ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

// Runs an encoder from /usr/bin; the test fails when it is missing or fails.
inline void runEncoder(const std::string& encoder, const std::vector<std::string>& arguments) {
    std::string program = "/usr/bin/" + encoder;
    ASSERT_EQ(access(program.c_str(), X_OK), 0) << program << " missing: tools/setup.sh installs it";
    testing_support::ProgramResult result = testing_support::runProgram(program, arguments);
    ASSERT_EQ(result.exitStatus, 0) << encoder << ": " << result.standardError;
}

// Encodes a tone of `frames` frames at `rate` with `encoder` and its
// `options`; returns the encoded bytes.
inline std::string encodeTone(const testing_support::TempDir& dir, const std::string& encoder,
                              std::vector<std::string> options, int rate, int channels, std::int64_t frames) {
    std::string wav = dir.file("tone.wav"), out = dir.file("tone.out");
    writeTone(wav, rate, channels, frames);
    options.push_back(wav);
    options.push_back(out);
    runEncoder(encoder, options);
    return testing_support::readFile(out);
}

inline std::string syncSafe(std::uint32_t size) {
    std::string bytes;
    for (int shift = 21; shift >= 0; shift -= 7) bytes += static_cast<char>((size >> shift) & 0x7F);
    return bytes;
}

inline std::string bigEndian(std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

inline std::string littleEndian(std::uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift <= 24; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// An ID3v2.3 tag with a title and an attached picture holding `picture`.
inline std::string id3v2Tag(const std::string& picture) {
    std::string title = std::string("\0Song", 5);
    std::string apic = std::string("\0image/jpeg\0\x03\0", 14) + picture;
    std::string frames = "TIT2" + bigEndian(static_cast<std::uint32_t>(title.size())) + std::string(2, '\0') + title +
                         "APIC" + bigEndian(static_cast<std::uint32_t>(apic.size())) + std::string(2, '\0') + apic;
    return std::string("ID3\x03\0\0", 6) + syncSafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

// An ID3v1 tag: "TAG" and 125 bytes of fields.
inline std::string id3v1Tag() {
    std::string tag = "TAGSong";
    tag.resize(128, ' ');
    return tag;
}

// An APEv2 tag with a header, one binary item holding `value`, and a footer.
inline std::string apeTag(const std::string& value) {
    std::string item = littleEndian(static_cast<std::uint32_t>(value.size())) + littleEndian(2) +
                       std::string("Cover Art (Front)\0", 18) + value;
    auto frame = [&](std::uint32_t flags) {
        return "APETAGEX" + littleEndian(2000) + littleEndian(static_cast<std::uint32_t>(item.size() + 32)) +
               littleEndian(1) + littleEndian(flags) + std::string(8, '\0');
    };
    return frame(0xA0000000u) + item + frame(0x80000000u);
}

// The first `count` frames of `stream`, which starts with a frame.
inline std::string firstFrames(const std::string& stream, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        mm::MpegFrameHeader parsed;
        EXPECT_LE(at + mm::kMpegHeaderBytes, stream.size());
        if (at + mm::kMpegHeaderBytes > stream.size() ||
            !mm::parseMpegFrameHeader(reinterpret_cast<const unsigned char*>(stream.data() + at), parsed)) {
            ADD_FAILURE() << "no frame " << i << " at " << at;
            break;
        }
        at += static_cast<std::size_t>(parsed.frameBytes);
    }
    return stream.substr(0, at);
}

}  // namespace mp3_fixtures
