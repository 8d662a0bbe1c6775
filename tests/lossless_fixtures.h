// What the tests of the lossless kinds share: making fixtures with Debian's
// encoders, decoding a whole file through one of our decoders, and
// comparing samples bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mm/convert/speaker_mix.h"
#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/decode/recognition.h"
#include "tests/support/run_program.h"

namespace lossless_fixtures {

// Runs a tool from /usr/bin (an encoder or a reference decoder) and expects
// it to succeed.
inline void tool(const std::string& name, const std::vector<std::string>& arguments) {
    auto result =
        testing_support::runProgram("/usr/bin/" + name, arguments, {}, testing_support::StdoutMode::Capture, 60000);
    ASSERT_EQ(result.exitStatus, 0) << name << ": " << result.standardError;
}

// Makes a sound of `seconds` with sox: noise over a tone, which fills every
// bit of every sample, so that a lost or moved bit shows.
inline void noise(const std::string& path, int rate, int channels, int bits, double seconds) {
    tool("sox", {"-V1", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", std::to_string(bits),
                 path, "synth", std::to_string(seconds), "whitenoise", "sine", "440", "vol", "0.7"});
}

struct Decoded {
    mm::StreamFormat format;     // of the first frames
    std::vector<float> samples;  // every frame, segment after segment
    mm::Error error;
    // Each segment's format and length in frames, in order.
    std::vector<mm::StreamFormat> formats;
    std::vector<std::size_t> segmentFrames;
};

// Decodes everything in `source` with a decoder from `open`, with each
// frame's channels in the order the output gets them (by their speakers).
template <class Open>
Decoded decodeAll(Open open, mm::ByteSource& source) {
    Decoded decoded;
    std::unique_ptr<mm::Decoder> decoder = open(source, decoded.error);
    if (!decoder) return decoded;
    decoded.format = decoder->format();
    std::vector<float> block(1000 * mm::kMaxChannels);  // not a block size of any format
    while (std::size_t frames = decoder->read(block.data(), 1000, decoded.error)) {
        mm::StreamFormat format = decoder->format();
        if (decoded.formats.empty() || !decoded.formats.back().sameShape(format)) {
            decoded.formats.push_back(format);
            decoded.segmentFrames.push_back(0);
        }
        decoded.segmentFrames.back() += frames;
        auto channels = static_cast<std::size_t>(format.channels);
        const std::vector<int> order = mm::outputChannelOrder(format);
        for (std::size_t f = 0; f < frames; ++f)
            for (int c : order) decoded.samples.push_back(block[f * channels + static_cast<std::size_t>(c)]);
    }
    return decoded;
}

template <class Open>
Decoded decodeFile(Open open, const std::string& path) {
    mm::Error error;
    auto source = mm::FileSource::open(path.c_str(), error);
    if (!source) {
        Decoded failed;
        failed.error = error;
        return failed;
    }
    return decodeAll(open, *source);
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The kind the layer's table of recognisers gives `bytes`; "" for none.
inline std::string recognisedKind(const std::string& bytes) {
    mm::MemorySource source(bytes.data(), bytes.size());
    mm::Error error;
    const mm::DecoderRow* row = mm::recogniseFile(source, error);
    return row == nullptr ? "" : row->kind;
}

}  // namespace lossless_fixtures
