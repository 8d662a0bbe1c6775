// Files a hostile tester made to break the decoders: many links, rates that
// change, streams that grow large in the converter, a kind the recogniser
// may not take, a container whose index comes after its sound, and a song
// that never waits. Each is made at test time from Debian's encoders and
// byte work, in a folder the caller owns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace hostile_fixtures {

// Runs a shell command line; fails the test when it fails.
inline void shell(const std::string& line) {
    auto result = testing_support::runProgram("/bin/sh", {"-c", line});
    ASSERT_EQ(result.exitStatus, 0) << line << "\n" << result.standardError;
}

// The Ogg pages' checksum: CRC-32 with polynomial 0x04C11DB7, not reflected,
// over the page with its checksum field zero.
inline std::uint32_t oggCrc(const std::string& page) {
    std::uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= std::uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// `stream` (whole Ogg pages of one logical stream) with every page given
// serial number `serial`, its checksum made again.
inline std::string withSerial(const std::string& stream, std::uint32_t serial) {
    std::string out;
    std::size_t at = 0;
    while (at + 27 <= stream.size() && stream.compare(at, 4, "OggS") == 0) {
        std::size_t segments = static_cast<unsigned char>(stream[at + 26]), length = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) length += static_cast<unsigned char>(stream[at + 27 + i]);
        std::string page = stream.substr(at, length);
        for (int i = 0; i < 4; ++i) {
            page[14 + i] = static_cast<char>(serial >> (8 * i));
            page[22 + i] = 0;
        }
        std::uint32_t crc = oggCrc(page);
        for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<char>(crc >> (8 * i));
        out += page;
        at += length;
    }
    return out;
}

// A chained Ogg Vorbis file of `links` links of 50 ms, alternating 44.1 kHz
// mono and 48 kHz stereo (1,000 links make 3.5 MB).
inline std::string chainedVorbis(const std::string& dir, int links) {
    shell("cd '" + dir + "' && sox -n -r 44100 -c 1 -b 16 a.wav synth 0.05 sine 440 && " +
          "sox -n -r 48000 -c 2 -b 16 b.wav synth 0.05 sine 660 && oggenc -Q a.wav b.wav");
    const std::string kinds[] = {testing_support::readFile(dir + "/a.ogg"), testing_support::readFile(dir + "/b.ogg")};
    std::string chain;
    for (int i = 0; i < links; ++i) chain += withSerial(kinds[i % 2], static_cast<std::uint32_t>(i + 1));
    const std::string path = dir + "/chained links.ogg";
    testing_support::writeFile(path, chain);
    return path;
}

// The offset of a native FLAC file's first frame: after "fLaC" and every
// metadata block (a last-block flag and type byte, then a 24-bit length).
inline std::size_t firstFlacFrame(const std::string& flac) {
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= flac.size();) {
        last = (static_cast<unsigned char>(flac[at]) & 0x80) != 0;
        at +=
            4 + (std::size_t{static_cast<unsigned char>(flac[at + 1])} << 16 |
                 std::size_t{static_cast<unsigned char>(flac[at + 2])} << 8 | static_cast<unsigned char>(flac[at + 3]));
    }
    return at;
}

// A FLAC stream of a second of frames at 8 kHz followed by a second of
// frames at 192 kHz, behind the first second's header.
inline std::string flacRateChange(const std::string& dir) {
    shell("cd '" + dir + "' && sox -n -r 8000 -c 1 -b 16 low.wav synth 1 sine 440 && " +
          "sox -n -r 192000 -c 1 -b 16 high.wav synth 1 sine 440 && flac -s -f low.wav high.wav");
    const std::string low = testing_support::readFile(dir + "/low.flac");
    const std::string high = testing_support::readFile(dir + "/high.flac");
    const std::string path = dir + "/rate change.flac";
    testing_support::writeFile(path, low + high.substr(firstFlacFrame(high)));
    return path;
}

// Two Ogg FLAC streams of a second each, one after the other.
inline std::string chainedOggFlac(const std::string& dir) {
    shell("cd '" + dir + "' && sox -n -r 44100 -c 2 -b 16 one.wav synth 1 sine 440 && " +
          "sox -n -r 48000 -c 1 -b 16 two.wav synth 1 sine 660 && " +
          "flac -s -f --ogg --serial-number=1 one.wav && flac -s -f --ogg --serial-number=2 two.wav && " +
          "cat one.oga two.oga > 'chained flac.oga'");
    return dir + "/chained flac.oga";
}

// A free-format MP3 (640 kbit/s, which no header's bit-rate index names).
inline std::string freeFormatMp3(const std::string& dir) {
    shell("cd '" + dir + "' && sox -n -r 44100 -c 2 -b 16 free.wav synth 2 sine 440 && " +
          "lame --quiet --freeformat -b 640 free.wav 'free format.mp3'");
    return dir + "/free format.mp3";
}

// An ALAC CAF cut at half its length: the packet table, written after the
// sound, is gone.
inline std::string cutAlacCaf(const std::string& dir) {
    shell("cd '" + dir + "' && sox -n -r 44100 -c 2 -b 16 alac.wav synth 2 sine 440 && " +
          "ffmpeg -v error -y -i alac.wav -c:a alac whole.caf && " +
          "head -c $(($(stat -c %s whole.caf) / 2)) whole.caf > 'cut alac.caf'");
    return dir + "/cut alac.caf";
}

// A 16-bit wave file of `seconds` at `rate` with `channels` channels.
inline std::string wave(const std::string& dir, int rate, int channels, double seconds) {
    const std::string path = dir + "/" + std::to_string(channels) + " channels at " + std::to_string(rate) + ".wav";
    shell("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + path + "' synth " +
          std::to_string(seconds) + " sine 440");
    return path;
}

// A 64 MiB DOSBox OPL capture (version 2) of register writes that never wait.
inline std::string adlibWithoutDelays(const std::string& dir) {
    const std::uint32_t pairs = (64u << 20) / 2 - 32;
    std::string file = std::string("DBRAWOPL", 8) + std::string("\x02\0\0\0", 4);
    for (int i = 0; i < 4; ++i) file += static_cast<char>(pairs >> (8 * i));
    file += std::string(4, '\0') + std::string("\0\0\0\x7E\x7F\x01\x20", 7);
    file.reserve(file.size() + 2 * std::size_t{pairs});
    for (std::uint32_t i = 0; i < pairs; ++i) file += std::string("\0\x21", 2);
    const std::string path = dir + "/writes only.dro";
    testing_support::writeFile(path, file);
    return path;
}

}  // namespace hostile_fixtures
