// Tunes that state no length (chip music, SID) play a default length and
// fade out linearly over its last seconds, as chip-music players do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mm {

// Converts `count` interleaved 16-bit frames of `channels` to floats in
// `to`. `position` is the first frame's place in a tune of `endFrame`
// frames; the last `fadeFrames` of it (0: none) fall linearly to silence.
inline void framesToFloatFadingOut(const short* from, std::size_t count, int channels, std::uint64_t position,
                                   std::uint64_t endFrame, std::uint64_t fadeFrames, float* to) {
    for (std::size_t frame = 0; frame < count; ++frame) {
        const std::uint64_t left = endFrame - (position + frame);
        const float gain = left >= fadeFrames ? 1.0f : static_cast<float>(left) / static_cast<float>(fadeFrames);
        for (int channel = 0; channel < channels; ++channel, ++from, ++to)
            *to = gain * static_cast<float>(*from) / 32768.0f;
    }
}

}  // namespace mm
