// Writes the bundled MIDI sample: a short chime, four notes of a bell over a
// soft chord, as a type 1 Standard MIDI File (a tempo track and two parts).
//   make_midi_sample OUTPUT.mid
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mm/decode/common/midi_number.h"

namespace {

using Bytes = std::vector<unsigned char>;
using mm::appendMidiNumber;

void putBigEndian(Bytes& out, std::uint32_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// A track built event by event, each at a delta time in ticks.
class Track {
public:
    void add(std::uint32_t delta, std::initializer_list<unsigned char> message) {
        appendMidiNumber(events_, delta);
        events_.insert(events_.end(), message);
    }
    // Ends the track `delta` ticks after its last event.
    void appendTo(Bytes& file, std::uint32_t delta = 0) const {
        Bytes end;
        appendMidiNumber(end, delta);
        end.insert(end.end(), {0xFF, 0x2F, 0});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(file, static_cast<std::uint32_t>(events_.size() + end.size()), 4);
        file.insert(file.end(), events_.begin(), events_.end());
        file.insert(file.end(), end.begin(), end.end());
    }

private:
    Bytes events_;
};

constexpr std::uint32_t kQuarter = 480;

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_midi_sample OUTPUT.mid\n");
        return 1;
    }
    Track tempo;
    tempo.add(0, {0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // 500000 us a quarter: 120 beats a minute

    // Channel 0: tubular bells, a falling four-note figure, the last one long.
    Track bells;
    bells.add(0, {0xC0, 14});
    const unsigned char figure[] = {76, 72, 74, 67};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t length = i == 3 ? 2 * kQuarter : kQuarter / 2;
        bells.add(0, {0x90, figure[i], 96});
        bells.add(length, {0x80, figure[i], 0});
    }

    // Channel 1: a string pad holding C major under it, fading with its volume.
    Track pad;
    pad.add(0, {0xC1, 48});
    pad.add(0, {0xB1, 7, 70});
    const unsigned char chord[] = {48, 55, 64};
    for (unsigned char key : chord) pad.add(0, {0x91, key, 60});
    pad.add(3 * kQuarter, {0xB1, 7, 40});
    for (unsigned char key : chord) pad.add(key == chord[0] ? kQuarter : 0, {0x81, key, 0});

    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    putBigEndian(file, 1, 2);  // format 1
    putBigEndian(file, 3, 2);  // three tracks
    putBigEndian(file, kQuarter, 2);
    // The tempo track runs on for the bell's last note to ring out.
    tempo.appendTo(file, 7 * kQuarter);
    bells.appendTo(file);
    pad.appendTo(file);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
