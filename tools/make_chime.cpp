// Writes the bundled sample: a short synthesised chime (a struck bell's
// inharmonic partials, each decaying at its own rate), 16-bit stereo WAV.
//   make_chime OUTPUT.wav
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_chime OUTPUT.wav\n");
        return 1;
    }
    constexpr int kRate = 44100;
    constexpr double kSeconds = 1.5;
    constexpr double kFundamental = 880.0;
    struct Partial {
        double ratio, level, decay;  // decay: seconds to fall by 1/e
    };
    const Partial partials[] = {
        {0.5, 0.20, 0.60}, {1.0, 0.35, 0.45}, {2.76, 0.20, 0.25}, {5.40, 0.12, 0.12}, {8.93, 0.06, 0.07}};
    const auto frames = static_cast<int>(kRate * kSeconds);
    std::vector<short> samples(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        double value = 0;
        for (const Partial& p : partials)
            value += p.level * std::exp(-t / p.decay) * std::sin(2 * M_PI * kFundamental * p.ratio * t);
        // A 2 ms attack keeps the strike from clicking; the tail fades to zero.
        double envelope = std::min(1.0, t / 0.002) * std::min(1.0, (kSeconds - t) / 0.05);
        double left = value * envelope, right = value * envelope * 0.9;
        samples[static_cast<std::size_t>(i) * 2] = static_cast<short>(std::lround(left * 32767));
        samples[static_cast<std::size_t>(i) * 2 + 1] = static_cast<short>(std::lround(right * 32767));
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "make_chime: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
    return 0;
}
