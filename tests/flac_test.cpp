// FLAC: recognised by content, decoded bit-exact against `flac -d`, and
// through the real program.
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mm/decode/flac/flac_decoder.h"
#include "tests/lossless_fixtures.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using lossless_fixtures::decodeFile;
using lossless_fixtures::noise;
using lossless_fixtures::recognisedKind;
using lossless_fixtures::sameBits;
using lossless_fixtures::tool;
using testing_support::readFile;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

// Path of the program that the playback tests run through runProgram, taken from the VELTO_PROGRAM
// build definition.
const std::string kVelto = VELTO_PROGRAM;

// libFLAC write callback that appends each block of encoded bytes to the std::string given as
// client data, so the whole stream builds up in memory. It always reports OK, so the encoder never
// aborts on a write, and it ignores the sample and frame counts.
FLAC__StreamEncoderWriteStatus appendTo(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, unsigned,
                                        unsigned, void* out) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(buffer), bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Encodes `frames` frames of a full-scale pattern at `bits` with libFLAC.
// Without a seek callback the encoder cannot go back to STREAMINFO, so the
// stream gives no total length, as a FLAC encoded to a pipe does.
std::string encodeWithLibFlac(unsigned bits, unsigned channels, unsigned rate, unsigned frames) {
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_channels(encoder, channels);
    FLAC__stream_encoder_set_sample_rate(encoder, rate);
    // Depths such as 4 bits are outside FLAC's streamable subset.
    FLAC__stream_encoder_set_streamable_subset(encoder, false);
    std::string out;
    // The seek, tell and metadata callbacks are null and `out` is the client data that appendTo
    // writes into. `out` must outlive the encoder, which holds only its address.
    EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, appendTo, nullptr, nullptr, nullptr, &out),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    // Interleaved layout: frames × channels values, one per channel in each frame.
    std::vector<FLAC__int32> samples(frames * channels);
    // Largest positive sample at this depth: 2^(bits−1) − 1, so 7 at 4 bits and 32767 at 16 bits.
    const FLAC__int32 top = (FLAC__int32{1} << (bits - 1)) - 1;
    unsigned state = 5;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A linear congruential step. Its top two bits, shifted down below, give 0..3, and
        // subtracting 1 gives a noise of −1..2 on every sample.
        state = state * 1103515245u + 12345u;
        // i / channels is the frame index. Channel k runs at (1 + k) × 0.05 rad per frame, so each
        // channel carries a different tone.
        double wave = std::sin(static_cast<double>(i / channels) * 0.05 * static_cast<double>(1 + i % channels));
        FLAC__int32 sample =
            static_cast<FLAC__int32>(std::lround(wave * 0.9 * top)) + static_cast<FLAC__int32>(state >> 30) - 1;
        // The noise can push a peak past the range. At 4 bits, top is 7 and lround(0.9 × 7) = 6;
        // noise of 2 gives 8, which is clamped to 7.
        samples[i] = std::clamp(sample, -top - 1, top);
    }
    EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(), frames));
    // Finishing flushes the last, partial block through appendTo before the encoder is deleted.
    FLAC__stream_encoder_finish(encoder);
    FLAC__stream_encoder_delete(encoder);
    return out;
}

// An ID3v2.3 tag of `size` bytes after its header, holding a title.
std::string id3Tag(std::uint32_t size) {
    // The ID3 magic followed by the major version byte 3.
    std::string tag = "ID3\x03";
    // Revision and flag bytes, both zero.
    tag += std::string(2, '\0');
    // The size as four synchsafe bytes of 7 bits each, high first. For example, 1000 = 7 × 128 +
    // 104 becomes 0, 0, 7, 0x68.
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7F);
    // A TIT2 frame: 4-byte id, 4-byte size of 6, 2 flag bytes, then "title" plus the literal's
    // closing zero, 16 bytes in all.
    std::string frame = std::string("TIT2\0\0\0\x06\0\0\0title", 16);
    // Zero padding fills the tag to `size`, so `size` must be at least the frame's 16 bytes.
    return tag + frame + std::string(size - frame.size(), '\0');
}

// The reference: what `flac -d` writes, read as floats by libsndfile.
std::vector<float> referenceDecoding(const std::string& flac, const std::string& wav) {
    // -s silences output, -d decodes, -f overwrites `wav`, and -F keeps decoding through errors.
    tool("flac", {"-s", "-d", "-f", "-F", "-o", wav, flac});
    return readSoundFile(wav);
}

TEST(FlacRecognise, SignaturesAndTraps) {
    // "fLaC", then a block header: 0x80 sets the last-block flag with type 0 (STREAMINFO), and
    // 0x22 gives its 34-byte length.
    const std::string streamInfo = std::string("fLaC\x80\0\0\x22", 8) + std::string(34, '\x01');
    // An Ogg page: version 0, header type 2 (beginning of stream), 20 zero bytes for granule,
    // serial, sequence and CRC, one segment of 0x33 bytes. The packet then opens with 0x7F "FLAC",
    // mapping version 1.0, a header count of 1 and the native "fLaC".
    const std::string oggFlacPage = std::string("OggS\0\x02", 6) + std::string(20, '\0') + '\x01' + '\x33' +
                                    std::string(
                                        "\x7F"
                                        "FLAC\x01\x00\x00\x01"
                                        "fLaC",
                                        13);
    std::string random(5000, '\0');
    unsigned state = 11;
    // Each byte comes from the high bits of a linear congruential step, so the buffer is the same
    // on every run.
    for (char& byte : random) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    struct Case {
        const char* name;
        std::string bytes;
        const char* kind;
    };
    // An empty kind means the bytes must not be recognised. The 0x04 header declares a last block
    // of type 4, so no STREAMINFO comes first. The unknown-codec page keeps the 28-byte page
    // header, and the no-stream page has header type 0, with no beginning-of-stream flag.
    const Case cases[] = {
        {"native", streamInfo, "FLAC"},
        {"STREAMINFO not last", std::string("fLaC\0\0\0\x22", 8) + std::string(34, '\x01'), "FLAC"},
        {"behind an ID3v2 tag", id3Tag(1000) + streamInfo, "FLAC"},
        {"behind two ID3v2 tags", id3Tag(20) + id3Tag(6000) + streamInfo, "FLAC"},
        {"in Ogg", oggFlacPage, "Ogg FLAC"},
        {"fLaC alone", "fLaC", ""},
        {"fLaC and no STREAMINFO", std::string("fLaC\x04\0\0\x22", 8) + std::string(34, '\x01'), ""},
        {"empty", "", ""},
        {"text starting with ID3", "ID3 tags hold the title and the artist of a song.\n", ""},
        {"ID3v2 tag then random bytes", id3Tag(100) + random, ""},
        {"random bytes", random, ""},
        {"Ogg of an unknown codec", oggFlacPage.substr(0, 28) + "\x01video-codec", ""},
        {"Ogg page that starts no stream", std::string("OggS\0\0", 6) + oggFlacPage.substr(6), ""},
    };
    // The case name is printed on failure, so one line shows which trap failed.
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.bytes), c.kind) << c.name;
}

TEST(FlacDecoder, BitExactAgainstTheFlacCommand) {
    TempDir dir;
    struct Case {
        std::string name;
        int rate, channels, bits;  // for sox; 0 bits: the file is made below
    };
    // 8, 16, 24 and 32 bits by the flac command; the rest by libFLAC.
    const Case cases[] = {
        {"8-bit mono.flac", 22050, 1, 8},
        {"16-bit stereo.flac", 44100, 2, 16},
        {"24-bit 8 channels.flac", 96000, 8, 24},
        {"32-bit stereo.flac", 48000, 2, 32},
    };
    std::vector<std::string> files;
    // Each case writes 0.6 s of noise as WAV, then encodes it with the flac command at the same
    // rate, channels and depth.
    for (const Case& c : cases) {
        std::string wav = dir.file(c.name + ".wav");
        noise(wav, c.rate, c.channels, c.bits, 0.6);
        tool("flac", {"-s", "-f", "-o", dir.file(c.name), wav});
        files.push_back(dir.file(c.name));
    }
    // Depths 4, 12 and 20 with 1, 3 and 6 channels: 10000 frames at 16 kHz each, with no total
    // length in STREAMINFO.
    for (auto [bits, channels] : {std::pair{4u, 1u}, {12u, 3u}, {20u, 6u}}) {
        std::string name = dir.file(std::to_string(bits) + "-bit, no total length.flac");
        writeFile(name, encodeWithLibFlac(bits, channels, 16000, 10000));
        files.push_back(name);
    }
    std::string wav = dir.file("source.wav");
    noise(wav, 44100, 2, 16, 1.0);
    // The same source, wrapped in Ogg by --ogg, exercises the Ogg FLAC path.
    tool("flac", {"-s", "-f", "--ogg", "-o", dir.file("in Ogg.oga"), wav});
    files.push_back(dir.file("in Ogg.oga"));
    writeFile(dir.file("picture.bin"), std::string(300000, '\x5a'));
    // A 300000-byte PICTURE block plus 300000 bytes of padding put over 600 kB of metadata before
    // the first frame, all of which the decoder must skip.
    tool("flac", {"-s", "-f", "--padding=300000", "--picture=3|image/png||32x32x24|" + dir.file("picture.bin"), "-o",
                  dir.file("300 kB picture.flac"), wav});
    files.push_back(dir.file("300 kB picture.flac"));
    // Two ID3v2 tags stacked in front of the picture file.
    writeFile(dir.file("behind ID3.flac"), id3Tag(30) + id3Tag(2000) + readFile(dir.file("300 kB picture.flac")));
    files.push_back(dir.file("behind ID3.flac"));

    for (const std::string& file : files) {
        auto decoded = decodeFile(openFlacDecoder, file);
        EXPECT_FALSE(decoded.error.failed()) << file << ": " << decoded.error.reason;
        // The flac command skips one ID3v2 tag only: it gets the stream itself.
        std::vector<float> reference = referenceDecoding(
            file == dir.file("behind ID3.flac") ? dir.file("300 kB picture.flac") : file, file + ".ref.wav");
        ASSERT_FALSE(reference.empty()) << file;
        // sameBits compares every decoded sample with the reference, and the failure message shows
        // both counts when the lengths differ.
        EXPECT_TRUE(sameBits(decoded.samples, reference))
            << file << ": " << decoded.samples.size() << " vs " << reference.size() << " samples";
    }
}

// The frames of a native FLAC stream, past its metadata blocks (each a
// header byte whose top bit marks the last block, then a 24-bit length).
std::string framesOf(const std::string& flac) {
    // Skips the 4-byte "fLaC" signature.
    std::size_t at = 4;
    // Stops after the block flagged last, or when fewer than 4 bytes remain for a header.
    for (bool last = false; !last && at + 4 <= flac.size();) {
        auto byte = [&flac](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(flac[i])); };
        last = (byte(at) & 0x80) != 0;
        // A STREAMINFO header 0x80 00 00 22 moves `at` from 4 to 4 + 4 + 34 = 42.
        at += 4 + (byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3));
    }
    // The clamp keeps substr in range when a declared length runs past the end, giving an empty
    // string.
    return flac.substr(std::min(at, flac.size()));
}

std::vector<float> concatenated(const std::vector<std::vector<float>>& parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Only the second stream's frames are appended, so the decoder meets frame headers whose rate or
// channel count differ from STREAMINFO with no new metadata.
TEST(FlacDecoder, FramesOfAnotherFormatStartASegment) {
    struct Part {
        unsigned channels, rate, frames;
    };
    struct Case {
        const char* name;
        Part first, second;
    };
    // A second of 8 kHz, then a second of frames at 192 kHz, in one stream:
    // read at the first rate, it would last 25 s.
    const Case cases[] = {
        {"8 kHz then 192 kHz", {2, 8000, 8000}, {2, 192000, 192000}},
        {"stereo then mono", {2, 44100, 10000}, {1, 44100, 20000}},
    };
    for (const Case& c : cases) {
        std::string first = encodeWithLibFlac(16, c.first.channels, c.first.rate, c.first.frames);
        std::string second = encodeWithLibFlac(16, c.second.channels, c.second.rate, c.second.frames);
        // The sources point into `first` and `second`, which must stay alive while they are read.
        MemorySource firstSource(first.data(), first.size()), secondSource(second.data(), second.size());
        auto firstAlone = lossless_fixtures::decodeAll(openFlacDecoder, firstSource);
        auto secondAlone = lossless_fixtures::decodeAll(openFlacDecoder, secondSource);
        std::string joined = first + framesOf(second);
        MemorySource source(joined.data(), joined.size());
        auto decoded = lossless_fixtures::decodeAll(openFlacDecoder, source);
        EXPECT_FALSE(decoded.error.failed()) << c.name << ": " << decoded.error.reason;
        // Each change of frame format must open a new segment, so exactly two formats are
        // expected.
        ASSERT_EQ(decoded.formats.size(), 2u) << c.name;
        EXPECT_TRUE(decoded.formats[0].sameShape(firstAlone.format)) << c.name;
        EXPECT_TRUE(decoded.formats[1].sameShape(secondAlone.format)) << c.name;
        // Per-segment frame counts must equal each part's own frames, for example 8000 then
        // 192000.
        EXPECT_EQ(decoded.segmentFrames, (std::vector<std::size_t>{c.first.frames, c.second.frames})) << c.name;
        EXPECT_TRUE(sameBits(decoded.samples, concatenated({firstAlone.samples, secondAlone.samples}))) << c.name;
    }
}

// Links are built with the flac command and distinct serial numbers, then concatenated byte for
// byte.
TEST(FlacDecoder, EveryLinkOfAChainedOggFlacPlays) {
    struct Link {
        int rate, channels, bits;
        double seconds;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;
        std::size_t segments;
    };
    const Case cases[] = {
        {"same format", {{44100, 2, 16, 1.0}, {44100, 2, 16, 0.5}}, 1},
        {"another rate, channel count and depth", {{44100, 2, 16, 1.0}, {48000, 1, 24, 0.5}}, 2},
        {"three links, the last like the first", {{22050, 1, 16, 0.3}, {96000, 2, 24, 0.2}, {22050, 1, 16, 0.4}}, 3},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string chain;
        std::vector<std::vector<float>> references;
        for (std::size_t i = 0; i < c.links.size(); ++i) {
            const Link& link = c.links[i];
            // The same paths are reused for every link. Each link is read into `chain` and decoded
            // for reference before the next iteration overwrites it.
            std::string wav = dir.file("link.wav"), oga = dir.file("link.oga");
            noise(wav, link.rate, link.channels, link.bits, link.seconds);
            tool("flac", {"-s", "-f", "--ogg", "--serial-number=" + std::to_string(i + 1), "-o", oga, wav});
            chain += readFile(oga);
            references.push_back(referenceDecoding(oga, dir.file("reference.wav")));
        }
        MemorySource source(chain.data(), chain.size());
        auto decoded = lossless_fixtures::decodeAll(openFlacDecoder, source);
        EXPECT_FALSE(decoded.error.failed()) << c.name << ": " << decoded.error.reason;
        // Links in the same format merge into one segment. In the third case a return to the first
        // format still counts as a new segment, so three are expected.
        EXPECT_EQ(decoded.formats.size(), c.segments) << c.name;
        // Sample rates are checked only up to the shorter count, so a wrong segment count cannot
        // index past either vector.
        for (std::size_t i = 0; i < std::min(decoded.formats.size(), c.links.size()); ++i)
            EXPECT_EQ(decoded.formats[i].sampleRate, c.links[i].rate) << c.name << ": segment " << i;
        EXPECT_TRUE(sameBits(decoded.samples, concatenated(references)))
            << c.name << ": " << decoded.samples.size() << " samples";
    }
}

TEST(FlacDecoder, CutOrBrokenStreamsPlayTheirWholeFrames) {
    TempDir dir;
    std::string wav = dir.file("source.wav"), flac = dir.file("whole.flac");
    noise(wav, 44100, 2, 16, 1.0);
    tool("flac", {"-s", "-f", "-o", flac, wav});
    const std::string whole = readFile(flac);
    std::vector<float> reference = readSoundFile(wav);
    // The flac command's frames hold 4096 frames each, so one stereo block is 8192 interleaved
    // samples.
    const std::size_t blockSamples = 4096 * 2;  // the flac command's block size, stereo
    for (double part : {0.25, 0.5, 0.99}) {
        // Cuts the encoded bytes at 25%, 50% and 99% of the file's length.
        auto cut = whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * part));
        MemorySource source(cut.data(), cut.size());
        auto decoded = lossless_fixtures::decodeAll(openFlacDecoder, source);
        EXPECT_FALSE(decoded.error.failed()) << part << ": " << decoded.error.reason;
        // Whole frames only: a multiple of the block, each sample the source's.
        EXPECT_EQ(decoded.samples.size() % blockSamples, 0u) << part;
        // Allows up to two blocks short of the byte fraction, since metadata and the cut frame
        // skew the ratio. With 88200 reference samples and part 0.5, more than 44100 − 16384 =
        // 27716 must decode.
        EXPECT_GT(decoded.samples.size(),
                  static_cast<std::size_t>(static_cast<double>(reference.size()) * part) - 2 * blockSamples)
            << part;
        // Growing `reference` keeps std::equal from reading past its end. Any zero padding added
        // this way would then fail the comparison.
        reference.resize(std::max(reference.size(), decoded.samples.size()));
        EXPECT_TRUE(std::equal(decoded.samples.begin(), decoded.samples.end(), reference.begin())) << part;
    }
    // Garbage over a frame in the middle: libFLAC finds the next frame.
    std::string broken = whole;
    // Overwrites 3000 bytes from the middle with a repeating pattern, enough to spoil at least one
    // frame.
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 3000; ++i) broken[i] = static_cast<char>(i * 7);
    MemorySource brokenSource(broken.data(), broken.size());
    auto decoded = lossless_fixtures::decodeAll(openFlacDecoder, brokenSource);
    EXPECT_FALSE(decoded.error.failed()) << decoded.error.reason;
    // Damage may drop frames but never add any, and at least half of the samples must survive.
    EXPECT_LE(decoded.samples.size(), reference.size());
    EXPECT_GE(decoded.samples.size(), reference.size() / 2);

    struct Refusal {
        const char* name;
        std::string bytes;
        MciError code;
    };
    const Refusal refusals[] = {
        {"metadata only", whole.substr(0, 8 + 34 + 4 + 40), kMciNoSound},
        {"fLaC and garbage", "fLaC" + std::string(200, '\x7f'), kMciBadFormat},
        {"STREAMINFO of 0 Hz", whole.substr(0, 18) + std::string(3, '\0') + whole.substr(21), kMciBadFormat},
    };
    for (const Refusal& r : refusals) {
        MemorySource source(r.bytes.data(), r.bytes.size());
        auto refused = lossless_fixtures::decodeAll(openFlacDecoder, source);
        EXPECT_EQ(refused.error.code, r.code) << r.name << ": " << refused.error.reason;
    }
}

TEST(FlacPlayback, ThroughTheProgramIntoTheFileOutput) {
    TempDir dir;
    std::string wav = dir.file("source.wav");
    noise(wav, 48000, 2, 24, 0.5);
    // The name carries a UTF-8 "é", so a non-ASCII path must open.
    tool("flac", {"-s", "-f", "-o", dir.file("song caf\xc3\xa9.flac"), wav});
    tool("flac", {"-s", "-f", "--ogg", "-o", dir.file("song.ogg"), wav});
    // A FLAC stream behind an ID3 tag under an .mp3 name must still play as FLAC, recognised by
    // its content.
    writeFile(dir.file("tagged.mp3"), id3Tag(500) + readFile(dir.file("song caf\xc3\xa9.flac")));
    for (const char* name : {"song caf\xc3\xa9.flac", "song.ogg", "tagged.mp3"}) {
        std::string output = dir.file("out.wav");
        // The decoded audio goes to a WAV file, and an empty VELTO_TRACE keeps stderr silent.
        auto result = runProgram(kVelto, {dir.file(name)}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE="});
        EXPECT_EQ(result.exitStatus, 2) << name;
        EXPECT_EQ(result.standardOutput, "") << name;
        EXPECT_EQ(result.standardError, "") << name;
        SF_INFO info;
        std::vector<float> played;
        ASSERT_TRUE(readSoundFile(output, played, info)) << name;
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.channels, 2);
        // What the program writes must match the source WAV bit for bit.
        EXPECT_TRUE(sameBits(played, readSoundFile(wav))) << name;
    }
}

TEST(FlacPlayback, SegmentsPlayInTheFirstFormatWithExactLengths) {
    TempDir dir;
    // A second at 8 kHz, then frames of a second at 192 kHz: two seconds.
    std::string low = encodeWithLibFlac(16, 1, 8000, 8000), high = encodeWithLibFlac(16, 1, 192000, 192000);
    writeFile(dir.file("8 then 192 kHz.flac"), low + framesOf(high));
    // A chained Ogg FLAC: a second at 44.1 kHz in stereo, then half a second
    // at 48 kHz in mono (24000 frames, 22050 at 44.1 kHz).
    std::string chain;
    const std::pair<int, int> links[] = {{44100, 2}, {48000, 1}};
    for (std::size_t i = 0; i < 2; ++i) {
        noise(dir.file("link.wav"), links[i].first, links[i].second, 16, i == 0 ? 1.0 : 0.5);
        tool("flac", {"-s", "-f", "--ogg", "--serial-number=" + std::to_string(i + 1), "-o", dir.file("link.oga"),
                      dir.file("link.wav")});
        chain += readFile(dir.file("link.oga"));
    }
    writeFile(dir.file("chain.oga"), chain);
    struct Case {
        const char* file;
        int rate, channels;
        std::size_t frames;
    };
    // 8000 + 192000 frames at 192 kHz last two seconds, which is 16000 frames at 8 kHz, in mono.
    // The chain plays in stereo at 44.1 kHz: 44100 + 22050 frames.
    const Case cases[] = {{"8 then 192 kHz.flac", 8000, 1, 16000}, {"chain.oga", 44100, 2, 44100 + 22050}};
    for (const Case& c : cases) {
        std::string output = dir.file("out.wav");
        auto result = runProgram(kVelto, {dir.file(c.file)}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE="});
        EXPECT_EQ(result.exitStatus, 2) << c.file;
        EXPECT_EQ(result.standardOutput + result.standardError, "") << c.file;
        SF_INFO info;
        std::vector<float> played;
        ASSERT_TRUE(readSoundFile(output, played, info)) << c.file;
        EXPECT_EQ(info.samplerate, c.rate) << c.file;
        EXPECT_EQ(info.channels, c.channels) << c.file;
        // Interleaved samples equal frames × channels, for example 66150 × 2 = 132300 for the
        // chain.
        EXPECT_EQ(played.size(), c.frames * static_cast<std::size_t>(c.channels)) << c.file;
    }
}

TEST(FlacPlayback, RefusedFilesEndQuietlyWithATracedReason) {
    TempDir dir;
    std::string random(20000, '\0');
    unsigned state = 3;
    for (char& byte : random) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    writeFile(dir.file("random.flac"), random);
    writeFile(dir.file("empty.flac"), "");
    writeFile(dir.file("id3.flac"), "ID3 is not a tag here, just the start of a text.\n");
    writeFile(dir.file("magic.flac"), "fLaC");
    // A valid last-block STREAMINFO header followed by random bytes is recognised as FLAC but
    // yields no frame, so the reason differs from the others.
    writeFile(dir.file("garbage.flac"), std::string("fLaC\x80\0\0\x22", 8) + random);
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"random.flac", "not a file of any kind that plays"}, {"empty.flac", "not a file of any kind that plays"},
        {"id3.flac", "not a file of any kind that plays"},    {"magic.flac", "not a file of any kind that plays"},
        {"garbage.flac", "the stream holds no frames"},
    };
    for (const Case& c : cases) {
        // A run with an empty VELTO_TRACE must print nothing at all.
        auto quiet = runProgram(kVelto, {dir.file(c.file)}, {"VELTO_OUTPUT=null", "VELTO_TRACE="});
        EXPECT_EQ(quiet.exitStatus, 2) << c.file;
        EXPECT_EQ(quiet.standardOutput, "") << c.file;
        EXPECT_EQ(quiet.standardError, "") << c.file;
        // The same file with VELTO_TRACE=1 must name the reason somewhere on stderr.
        auto traced = runProgram(kVelto, {dir.file(c.file)}, {"VELTO_OUTPUT=null", "VELTO_TRACE=1"});
        EXPECT_EQ(traced.exitStatus, 2);
        EXPECT_NE(traced.standardError.find(c.reason), std::string::npos) << c.file << "\n" << traced.standardError;
    }
}

}  // namespace
}  // namespace mm
