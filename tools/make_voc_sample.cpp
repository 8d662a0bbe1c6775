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

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putBlock(Bytes& out, unsigned type, const Bytes& body) {
    out.push_back(static_cast<std::uint8_t>(type));
    auto size = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
}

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
    const char magic[] = "Creative Voice File\x1A";
    Bytes file(magic, magic + 20);
    const unsigned version = 0x0114;
    put16(file, 26);
    put16(file, version);
    put16(file, (~version + 0x1234u) & 0xFFFF);

    // Type 9: rate, bits, channels, codec 4 (16-bit signed), reserved, data.
    Bytes first = {0x22, 0x56, 0, 0, 16, 1, 4, 0, 0, 0, 0, 0};  // 22050 Hz
    for (double value : strike(22050, 0.6, 880)) put16(first, static_cast<unsigned>(std::lround(value * 32767)) & 0xFFFF);
    putBlock(file, 9, first);

    // Type 3: 0.1 s of silence at 10000 Hz (time constant 156).
    putBlock(file, 3, {0xE7, 0x03, 156});

    // Type 1: time constant 156 (10000 Hz), codec 0 (8-bit unsigned), data.
    Bytes second = {156, 0};
    for (double value : strike(10000, 0.5, 1320)) second.push_back(static_cast<std::uint8_t>(std::lround(128 + value * 127)));
    putBlock(file, 1, second);
    file.push_back(0);  // terminator

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_voc_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
