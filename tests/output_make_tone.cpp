// Writes the fixture of an end-to-end output test: a 16-bit PCM WAV holding
// one cosine per channel, each at its own pitch (so swapped channels show),
// at full level from the very first sample to the very last (so a cut head
// or tail shows in a capture).
//
//   output_make_tone OUT.wav RATE CHANNELS MILLISECONDS
//
// Exits 0 when the file is written, 2 otherwise.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: output_make_tone OUT.wav RATE CHANNELS MILLISECONDS\n");
        return 2;
    }
    SF_INFO info{};
    info.samplerate = std::atoi(argv[2]);
    info.channels = std::atoi(argv[3]);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const long frames = std::atol(argv[4]) * info.samplerate / 1000;
    if (info.samplerate <= 0 || info.channels <= 0 || frames <= 0) {
        std::fprintf(stderr, "output_make_tone: bad rate, channels or length\n");
        return 2;
    }
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "output_make_tone: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 2;
    }
    std::vector<float> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(info.channels));
    for (long frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < info.channels; ++channel) {
            // Pitches well below the Nyquist frequency of the lowest rate
            // tested, so that a server's resampling keeps them intact.
            double pitch = 330.0 + 110.0 * channel;
            double phase = 2.0 * std::numbers::pi * pitch * static_cast<double>(frame) / info.samplerate;
            samples[static_cast<std::size_t>(frame * info.channels + channel)] =
                static_cast<float>(0.5 * std::cos(phase));
        }
    }
    sf_count_t written = sf_writef_float(file, samples.data(), frames);
    int closed = sf_close(file);
    if (written != frames || closed != 0) {
        std::fprintf(stderr, "output_make_tone: %s: write failed\n", argv[1]);
        return 2;
    }
    return 0;
}
