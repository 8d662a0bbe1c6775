// Checks a capture of the sound server's monitor against the file that was
// played: finds where the sound starts in the capture, then compares every
// frame, and the last few milliseconds on their own, so that a cut tail
// cannot hide in an average.
//
//   output_compare REFERENCE.wav CAPTURE.raw MAX_ERROR [UNCHECKED_END_MS]
//
// CAPTURE.raw holds float32le frames at the reference's rate and channel
// count. MAX_ERROR bounds the error relative to the reference's RMS level:
// 1e-6 asks for the very same samples; a capture the server resampled needs
// more. UNCHECKED_END_MS leaves that much of the very end out of the
// comparison: a server that resamples a stream keeps its resampler's last few
// input frames when the stream ends (1 ms at 8 kHz, measured), which no client
// can change. Prints one line of figures (OFFSET_FRAMES, errors) and exits 0 on a
// match, 1 on a mismatch, 2 when a file cannot be read.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct Sound {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

bool readReference(const char* path, Sound& sound) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) return false;
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return got == info.frames;
}

bool readCapture(const char* path, int channels, Sound& sound) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sound.channels = channels;
    std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channels);
    sound.samples.resize(bytes.size() / frameBytes * static_cast<std::size_t>(channels));
    std::copy_n(bytes.data(), sound.samples.size() * sizeof(float), reinterpret_cast<char*>(sound.samples.data()));
    return true;
}

// The first frame in which some channel passes `threshold`, or frames().
std::size_t firstLoudFrame(const Sound& sound, float threshold) {
    for (std::size_t i = 0; i < sound.samples.size(); ++i)
        if (std::fabs(sound.samples[i]) > threshold) return i / static_cast<std::size_t>(sound.channels);
    return sound.frames();
}

// Sum of squared differences over `count` frames from `frame` of the
// reference and `frame + offset` of the capture (which must hold them).
double squaredError(const Sound& reference, const Sound& capture, std::size_t offset, std::size_t frame,
                    std::size_t count) {
    const std::size_t channels = static_cast<std::size_t>(reference.channels);
    double sum = 0;
    for (std::size_t i = frame * channels; i < (frame + count) * channels; ++i) {
        double difference = double(reference.samples[i]) - double(capture.samples[i + offset * channels]);
        sum += difference * difference;
    }
    return sum;
}

double squaredLevel(const Sound& sound, std::size_t frame, std::size_t count) {
    const std::size_t channels = static_cast<std::size_t>(sound.channels);
    double sum = 0;
    for (std::size_t i = frame * channels; i < (frame + count) * channels; ++i)
        sum += double(sound.samples[i]) * double(sound.samples[i]);
    return sum;
}

// `sound` read at every frame position plus `shift` (-1 < shift < 1), by
// cubic (Catmull-Rom) interpolation between neighbouring frames.
Sound shifted(const Sound& sound, double shift) {
    Sound out = sound;
    const auto channels = static_cast<std::ptrdiff_t>(sound.channels);
    const auto frames = static_cast<std::ptrdiff_t>(sound.frames());
    auto at = [&](std::ptrdiff_t frame, std::ptrdiff_t channel) {
        frame = std::clamp<std::ptrdiff_t>(frame, 0, frames - 1);
        return double(sound.samples[static_cast<std::size_t>(frame * channels + channel)]);
    };
    for (std::ptrdiff_t frame = 0; frame < frames; ++frame) {
        double position = static_cast<double>(frame) + shift;
        auto base = static_cast<std::ptrdiff_t>(std::floor(position));
        double t = position - static_cast<double>(base);
        for (std::ptrdiff_t c = 0; c < channels; ++c) {
            double y0 = at(base - 1, c), y1 = at(base, c), y2 = at(base + 1, c), y3 = at(base + 2, c);
            double value =
                y1 + 0.5 * t * (y2 - y0 + t * (2 * y0 - 5 * y1 + 4 * y2 - y3 + t * (3 * (y1 - y2) + y3 - y0)));
            out.samples[static_cast<std::size_t>(frame * channels + c)] = static_cast<float>(value);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: output_compare REFERENCE.wav CAPTURE.raw MAX_ERROR [UNCHECKED_END_MS]\n");
        return 2;
    }
    Sound reference, capture;
    if (!readReference(argv[1], reference) || reference.frames() == 0) {
        std::fprintf(stderr, "output_compare: cannot read %s\n", argv[1]);
        return 2;
    }
    if (!readCapture(argv[2], reference.channels, capture)) {
        std::fprintf(stderr, "output_compare: cannot read %s\n", argv[2]);
        return 2;
    }
    const double maxError = std::atof(argv[3]);
    const std::size_t unchecked = argc == 5 ? static_cast<std::size_t>(std::atoi(argv[4]) * reference.rate / 1000) : 0;
    if (unchecked >= reference.frames()) {
        std::fprintf(stderr, "output_compare: the unchecked end is longer than the sound\n");
        return 2;
    }
    const std::size_t frames = reference.frames() - unchecked;

    // Coarse alignment on the first loud frame, then the offset nearby that
    // fits the opening stretch best (a resampler smears the first frames).
    const float threshold = 0.25f;
    std::size_t referenceStart = firstLoudFrame(reference, threshold);
    std::size_t captureStart = firstLoudFrame(capture, threshold);
    if (captureStart == capture.frames() || captureStart < referenceStart) {
        std::printf("no sound in the capture\n");
        return 1;
    }
    const std::size_t coarse = captureStart - referenceStart;
    const std::size_t window = std::min<std::size_t>(frames, 4096);
    const std::size_t searchRadius = 16;
    std::size_t offset = coarse;
    double best = INFINITY;
    for (std::size_t candidate = coarse > searchRadius ? coarse - searchRadius : 0;
         candidate <= coarse + searchRadius && candidate + window <= capture.frames(); ++candidate) {
        double error = squaredError(reference, capture, candidate, 0, window);
        if (error < best) best = error, offset = candidate;
    }
    // A capture the server resampled twice (to the sink's rate and back for
    // the recording) can sit a fraction of a frame off the file's grid,
    // depending on when the stream started against the sink's clock: find
    // that fraction too, so that only a real difference counts.
    double bestShift = 0;
    if (best > 0) {
        for (int step = -10; step <= 10; ++step) {
            double shift = step / 20.0;
            double error = squaredError(reference, shifted(capture, shift), offset, 0, window);
            if (error < best) best = error, bestShift = shift;
        }
        if (bestShift != 0) capture = shifted(capture, bestShift);
    }
    std::printf("OFFSET_FRAMES=%zu SHIFT_FRAMES=%.2f ", offset, bestShift);
    if (offset + frames > capture.frames()) {
        std::printf("capture ends %zu frames before the sound's end\n", offset + frames - capture.frames());
        return 1;
    }

    const std::size_t tailFrames = std::min<std::size_t>(frames, static_cast<std::size_t>(reference.rate) / 100);
    const std::size_t tailStart = frames - tailFrames;
    double whole = std::sqrt(squaredError(reference, capture, offset, 0, frames) / squaredLevel(reference, 0, frames));
    double tail = std::sqrt(squaredError(reference, capture, offset, tailStart, tailFrames) /
                            squaredLevel(reference, tailStart, tailFrames));
    std::printf("relative error %.3g, over the last %zu frames %.3g (allowed %.3g)\n", whole, tailFrames, tail,
                maxError);
    return whole <= maxError && tail <= maxError ? 0 : 1;
}
