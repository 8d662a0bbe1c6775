// Writes the bundled VOC sample: two strikes of a synthesised chime, the
// first as 16-bit samples at 22050 Hz (a 1.20 sound block), then a short
// silence, then the second, higher strike as 8-bit samples at 10000 Hz (a
// 1.10 sound block with its time constant). Played, the second strike is
// converted to the first one's rate: the file shows a rate change.
//   make_voc_sample OUTPUT.voc
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fixtures/voc.h"

namespace {

// A struck bell: inharmonic partials, each decaying at its own rate, with a
// 2 ms attack and a fade at the end so that neither end clicks.
std::vector<double> strike(int rate, double seconds, double fundamental) {
    struct Partial {
        double ratio, level, decay;
    };
    const Partial partials[] = {{0.5, 0.20, 0.40}, {1.0, 0.35, 0.30}, {2.76, 0.20, 0.18}, {5.40, 0.12, 0.09}};
    auto frames = static_cast<int>(rate * seconds);
    std::vector<double> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate, value = 0;
        for (const Partial& p : partials)
            value += p.level * std::exp(-t / p.decay) * std::sin(2 * M_PI * fundamental * p.ratio * t);
        samples[static_cast<std::size_t>(i)] = value * std::min(1.0, t / 0.002) * std::min(1.0, (seconds - t) / 0.05);
    }
    return samples;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_voc_sample OUTPUT.voc\n");
        return 1;
    }
    // A 1.20 file. Type 9: 22050 Hz, 16 bits, 1 channel, codec 4 (16-bit signed).
    fixtures::VocBytes first;
    for (double value : strike(22050, 0.6, 880)) {
        auto sample = static_cast<unsigned>(std::lround(value * 32767)) & 0xFFFF;
        first.push_back(static_cast<std::uint8_t>(sample));
        first.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
    // Type 1: time constant 156 (10000 Hz), codec 0 (8-bit unsigned).
    fixtures::VocBytes second;
    for (double value : strike(10000, 0.5, 1320))
        second.push_back(static_cast<std::uint8_t>(std::lround(128 + value * 127)));
    // Between them, type 3: 0.1 s of silence at 10000 Hz.
    const std::string file =
        fixtures::Voc(0x0114).newSound(22050, 16, 1, 4, first).silence(1000, 156).sound(156, 0, second).end().str();

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_voc_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
