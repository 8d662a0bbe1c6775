// The loop the decoder fuzz targets share: open the input's bytes through
// the reader interface files use, then read the sound out in blocks up to
// a budget, aborting on anything a decoder must never do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/core/stream_format.h"

namespace fuzzing {

using OpenFunction = std::unique_ptr<mm::Decoder> (*)(mm::ByteSource&, mm::Error&);

// How much of a sound one run reads, and a target's own checks of it.
struct DecodeBudget {
    std::size_t blockFrames;
    // Reading stops once this many frames were read...
    std::size_t maxFrames = std::size_t{1} << 20;
    // ...or, when given, once this much time has passed.
    std::optional<std::chrono::milliseconds> maxTime = std::nullopt;
    // A target's further demand on the format; null for none.
    bool (*formatOk)(const mm::StreamFormat&) = nullptr;
    // A target's demand on every sample read; null for none.
    bool (*sampleOk)(float) = nullptr;
};

// Opens `source` with `open` and reads it out within
// `budget`, as the device does: room for any channel count in each read,
// the format taken again after each (a read may start a new segment), and
// no read after one that set an error. Aborts when a refusal gives no
// reason, a format is not playable or fails formatOk, a read returns more
// frames than asked, or a sample fails sampleOk.
inline void decodeWithinBudget(OpenFunction open, mm::ByteSource& source, const DecodeBudget& budget) {
    mm::Error error;
    auto decoder = open(source, error);
    if (!decoder) {
        if (!error.failed()) std::abort();  // a refusal always says why
        return;
    }
    auto checkFormat = [&budget](const mm::StreamFormat& format) {
        if (!mm::isPlayableFormat(format)) std::abort();
        if (budget.formatOk != nullptr && !budget.formatOk(format)) std::abort();
    };
    checkFormat(decoder->format());
    std::vector<float> block(budget.blockFrames * mm::kMaxChannels);
    std::size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::size_t frames = decoder->read(block.data(), budget.blockFrames, error)) {
        if (frames > budget.blockFrames) std::abort();
        const mm::StreamFormat format = decoder->format();
        checkFormat(format);
        if (budget.sampleOk != nullptr)
            for (std::size_t i = 0; i < frames * static_cast<std::size_t>(format.channels); ++i)
                if (!budget.sampleOk(block[i])) std::abort();
        total += frames;
        if (error.failed() || total >= budget.maxFrames) break;
        if (budget.maxTime && std::chrono::steady_clock::now() > start + *budget.maxTime) break;
    }
}

// The same for `size` bytes at `data`.
inline void decodeWithinBudget(OpenFunction open, const std::uint8_t* data, std::size_t size,
                               const DecodeBudget& budget) {
    mm::MemorySource source(data, size);
    decodeWithinBudget(open, source, budget);
}

}  // namespace fuzzing
