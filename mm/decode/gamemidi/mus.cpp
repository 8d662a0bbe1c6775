// Doom's MUS score. Each event opens with a byte: the top bit says a delay
// follows the event, bits 4 to 6 are its type, bits 0 to 3 its channel.
//
//   type  event            bytes after   MIDI
//   0     release note     key           note-off
//   1     play note        key (top bit: a volume byte follows)
//                                        note-on, at the channel's last volume
//   2     pitch wheel      0..255        pitch bend, 128 centred
//   3     system event     10..14        controller 120, 123, 126, 127, 121
//   4     controller       number, value 0: program change; 1..9: see below
//   5     end of measure   -             nothing
//   6     end of score     -             the end
//   7     unused           -             the end (nothing says how long it is)
//
// The delay is a MIDI-style number of 140 Hz ticks.
#include <cstdint>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/gamemidi/convert_kinds.h"
#include "mm/decode/gamemidi/reader.h"

namespace mm::gamemidi {
namespace {

constexpr int kMusChannels = 16;
constexpr int kMusPercussion = 15;
constexpr int kMidiPercussion = 9;

// MUS controllers 1 to 9 as MIDI controllers: bank select, modulation,
// volume, pan, expression, reverb depth, chorus depth, sustain, soft pedal.
constexpr unsigned char kControllers[10] = {0, 0, 1, 7, 10, 11, 91, 93, 64, 67};
// MUS system events 10 to 14: all sounds off, all notes off, mono, poly,
// reset all controllers.
constexpr unsigned char kSystemControllers[5] = {120, 123, 126, 127, 121};

struct Mus {
    Reader& in;
    Sequence& song;
    std::uint64_t now = 0;
    unsigned char volume[kMusChannels] = {};
    std::uint16_t started = 0;  // channels whose full volume was sent
};

unsigned char midiChannel(int channel) {
    if (channel == kMusPercussion) return kMidiPercussion;
    return static_cast<unsigned char>(channel >= kMidiPercussion ? channel + 1 : channel);
}

unsigned char dataByte(unsigned value) { return static_cast<unsigned char>(value > 127 ? 127 : value); }

// Sends a message on MUS channel `channel`; the channel's first message is
// preceded by full volume, which MIDI would otherwise start at 100.
bool send(Mus& mus, int channel, unsigned char status, unsigned char a, int b = -1) {
    unsigned char out = midiChannel(channel);
    if ((mus.started & (1u << channel)) == 0) {
        mus.started |= static_cast<std::uint16_t>(1u << channel);
        if (!mus.song.add(mus.now, {static_cast<unsigned char>(0xB0 | out), 7, 127})) return false;
    }
    auto first = static_cast<unsigned char>(status | out);
    if (b < 0) return mus.song.add(mus.now, {first, a});
    return mus.song.add(mus.now, {first, a, static_cast<unsigned char>(b)});
}

// Each handler reads its event's bytes and sends what it means; false ends
// the score (its end, the file's end, or the song full).
using Handler = bool (*)(Mus& mus, int channel);

bool release(Mus& mus, int channel) {
    unsigned char key;
    return mus.in.byte(key) && send(mus, channel, 0x80, key & 0x7F, 0);
}

bool play(Mus& mus, int channel) {
    unsigned char key;
    if (!mus.in.byte(key)) return false;
    if (key & 0x80) {
        unsigned char volume;
        if (!mus.in.byte(volume)) return false;
        mus.volume[channel] = dataByte(volume);
    }
    return send(mus, channel, 0x90, key & 0x7F, mus.volume[channel]);
}

bool pitchWheel(Mus& mus, int channel) {
    unsigned char value;
    if (!mus.in.byte(value)) return false;
    // 0..255 to the 14-bit wheel: value * 64, sent as its low and high seven bits.
    return send(mus, channel, 0xE0, static_cast<unsigned char>((value & 1) << 6), value >> 1);
}

bool system(Mus& mus, int channel) {
    unsigned char number;
    if (!mus.in.byte(number)) return false;
    if (number < 10 || number > 14) return true;
    return send(mus, channel, 0xB0, kSystemControllers[number - 10], 0);
}

bool controller(Mus& mus, int channel) {
    unsigned char number, value;
    if (!mus.in.byte(number) || !mus.in.byte(value)) return false;
    if (number == 0) return send(mus, channel, 0xC0, dataByte(value));
    if (number > 9) return true;
    return send(mus, channel, 0xB0, kControllers[number], dataByte(value));
}

bool measureEnd(Mus&, int) { return true; }
bool scoreEnd(Mus&, int) { return false; }

constexpr Handler kHandlers[8] = {release, play, pitchWheel, system, controller, measureEnd, scoreEnd, scoreEnd};

}  // namespace

bool convertMus(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error) {
    std::size_t scoreStart = readLe16(data + 6);
    if (scoreStart >= size) return fail(error, kMciNoSound, "the MUS score starts past the end of the file");
    Reader in{data, size, scoreStart};
    Mus mus{in, song};
    for (unsigned char& volume : mus.volume) volume = 127;
    unsigned char head;
    while (in.byte(head)) {
        if (!kHandlers[(head >> 4) & 7](mus, head & 0x0F)) break;
        std::uint64_t delay = 0;
        if ((head & 0x80) && !in.midiNumber(delay)) break;
        mus.now += delay;
        if (!song.lastUntil(mus.now)) break;
    }
    result.truncated = in.truncated;
    return true;
}

}  // namespace mm::gamemidi
