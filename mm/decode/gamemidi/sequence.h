// A song on its way from a game's MIDI kind to a Standard MIDI File: the
// converters add channel and system exclusive messages at times in the
// source's own ticks, and the sequence writes them out as a type 0 file that
// the MIDI decoder plays, one track under one tempo, a quarter note a second
// split into the source's ticks, so no time is ever rounded.
//
// Everything is bounded: no message later than 24 hours of sound, and no
// more bytes than in proportion to the file converted, so a hostile file
// cannot make a large song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace mm::gamemidi {

// The longest song converted; a message past it ends the song there.
constexpr std::uint64_t kMaxSongSeconds = 24 * 3600;

// The converted song's messages take at most this many bytes per byte of
// the file, plus kSequenceSlackBytes (a MUS note-off grows from two bytes to
// three; an XMI note's four bytes make two messages of three).
constexpr std::size_t kSequenceBytesPerFileByte = 2;
constexpr std::size_t kSequenceSlackBytes = 4096;

class Sequence {
public:
    // A song counted in `ticksPerSecond` (1 to 32767) converted from a file
    // of `fileBytes`.
    Sequence(std::uint32_t ticksPerSecond, std::size_t fileBytes);

    // Adds `message` (a channel message as sent, or a system exclusive
    // message from F0 to F7) at `tick`. Returns false, adding nothing, when
    // the tick is past the longest song or the song has no room left: the
    // converter stops there and the song is cut().
    bool add(std::uint64_t tick, const unsigned char* message, std::size_t length);
    bool add(std::uint64_t tick, std::initializer_list<unsigned char> message) {
        return add(tick, message.begin(), message.size());
    }

    // The song lasts at least until `tick`. Returns false when that is past
    // the longest song: the song lasts until then, is cut(), and the
    // converter stops.
    bool lastUntil(std::uint64_t tick);

    // True once an add() was refused.
    bool cut() const { return cut_; }
    std::size_t messages() const { return events_.size(); }
    std::uint64_t endTick() const { return end_; }
    std::uint32_t ticksPerSecond() const { return ticksPerSecond_; }
    // The last tick of the longest song.
    std::uint64_t lastTick() const { return lastTick_; }

    // The type 0 Standard MIDI File of the song: the messages in order of
    // time (those at the same tick in the order they were added), then the
    // end of track at endTick().
    std::vector<unsigned char> standardMidiFile() const;

private:
    struct Event {
        std::uint64_t tick;
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::uint32_t ticksPerSecond_;
    std::uint64_t lastTick_;
    std::size_t budget_;
    std::vector<Event> events_;
    std::vector<unsigned char> pool_;
    std::uint64_t end_ = 0;
    bool cut_ = false;
};

}  // namespace mm::gamemidi
