// Writes a mutated copy of a file, the same copy for the same seed: the
// process-level mutation run (tools/mutation_run.sh) feeds these to the real
// program. Each copy gets one to eight edits of the kinds that found faults
// before: bits flipped, bytes and little-endian sizes set to edge values
// (0, the top of the range, one past a sign bit), stretches cut, repeated or
// dropped, random bytes put in, and the file cut short.
//
//   mutate_file SEED INPUT OUTPUT
//
// Exits 0 when OUTPUT is written, 2 otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

using Bytes = std::string;

// Draws from the engine alone, never through a distribution, so that a seed
// gives the same file with every standard library.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t below(std::uint64_t limit) { return limit == 0 ? 0 : engine_() % limit; }

private:
    std::mt19937_64 engine_;
};

constexpr std::uint32_t kEdgeValues[] = {0,      1,      0x7F,    0x80,       0xFF,       0x7FFF,
                                         0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};

void flipBit(Bytes& bytes, Draw& draw) {
    if (bytes.empty()) return;
    char& byte = bytes[draw.below(bytes.size())];
    byte = static_cast<char>(static_cast<unsigned char>(byte) ^ (1u << draw.below(8)));
}

// A 1-, 2- or 4-byte little-endian field set to an edge value: sizes, rates,
// counts and lengths are where a small file can claim a lot.
void setEdgeValue(Bytes& bytes, Draw& draw) {
    std::size_t width = std::size_t{1} << draw.below(3);
    if (bytes.size() < width) return;
    std::size_t at = draw.below(bytes.size() - width + 1);
    std::uint32_t value = kEdgeValues[draw.below(std::size(kEdgeValues))];
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void repeatStretch(Bytes& bytes, Draw& draw) {
    if (bytes.empty()) return;
    std::size_t from = draw.below(bytes.size());
    std::size_t length = 1 + draw.below(std::min<std::size_t>(bytes.size() - from, 256));
    Bytes stretch = bytes.substr(from, length);
    std::size_t times = 1 + draw.below(64);
    Bytes copies;
    for (std::size_t i = 0; i < times; ++i) copies += stretch;
    bytes.insert(draw.below(bytes.size() + 1), copies);
}

void dropStretch(Bytes& bytes, Draw& draw) {
    if (bytes.empty()) return;
    std::size_t from = draw.below(bytes.size());
    bytes.erase(from, 1 + draw.below(std::min<std::size_t>(bytes.size() - from, 64)));
}

void insertRandom(Bytes& bytes, Draw& draw) {
    Bytes noise;
    for (std::size_t i = 1 + draw.below(16); i > 0; --i) noise += static_cast<char>(draw.below(256));
    bytes.insert(draw.below(bytes.size() + 1), noise);
}

void cutShort(Bytes& bytes, Draw& draw) { bytes.resize(draw.below(bytes.size() + 1)); }

using Mutation = void (*)(Bytes&, Draw&);
// Weighted by repetition: small edits most often, a cut end rarely.
constexpr Mutation kMutations[] = {flipBit,      flipBit,       flipBit,     setEdgeValue, setEdgeValue,
                                   setEdgeValue, repeatStretch, dropStretch, insertRandom, cutShort};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mutate_file SEED INPUT OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mutate_file: cannot read %s\n", argv[2]);
        return 2;
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Draw draw(std::strtoull(argv[1], nullptr, 10));
    for (std::uint64_t edits = 1 + draw.below(8); edits > 0; --edits)
        kMutations[draw.below(std::size(kMutations))](bytes, draw);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "mutate_file: cannot write %s\n", argv[3]);
        return 2;
    }
    return 0;
}
