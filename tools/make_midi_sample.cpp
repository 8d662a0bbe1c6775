// Writes the bundled MIDI sample: a short chime, four notes of a bell over a
// soft chord, as a type 1 Standard MIDI File (a tempo track and two parts).
//   make_midi_sample OUTPUT.mid
#include <cstdint>
#include <cstdio>

#include "tests/fixtures/midi.h"

namespace {

using namespace midi_fixtures;

constexpr std::uint32_t kQuarter = 480;

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_midi_sample OUTPUT.mid\n");
        return 1;
    }
    // 500000 us a quarter: 120 beats a minute. The tempo track runs on for
    // the bell's last note to ring out.
    Bytes tempoTrack = event(0, tempo(500000)) + event(7 * kQuarter, endOfTrack());

    // Channel 0: tubular bells, a falling four-note figure, the last one long.
    Bytes bells = event(0, bytes({0xC0, 14}));
    const int figure[] = {76, 72, 74, 67};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t length = i == 3 ? 2 * kQuarter : kQuarter / 2;
        bells += event(0, noteOn(0, figure[i], 96)) + event(length, noteOff(0, figure[i]));
    }
    bells += event(0, endOfTrack());

    // Channel 1: a string pad holding C major under it, fading with its volume.
    Bytes pad = event(0, bytes({0xC1, 48})) + event(0, bytes({0xB1, 7, 70}));
    const int chord[] = {48, 55, 64};
    for (int key : chord) pad += event(0, noteOn(1, key, 60));
    pad += event(3 * kQuarter, bytes({0xB1, 7, 40}));
    for (int key : chord) pad += event(key == chord[0] ? kQuarter : 0, noteOff(1, key));
    pad += event(0, endOfTrack());

    Bytes file = header(1, 3, kQuarter) + track(tempoTrack) + track(bells) + track(pad);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
