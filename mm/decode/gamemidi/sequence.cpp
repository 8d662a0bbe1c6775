/*
 * Stores a converted song's messages as events that point into one shared byte pool, then writes
 * them out as a single-track Standard MIDI File. add() and lastUntil() both stretch end_ and set
 * cut_ for a tick past lastTick_; add() also refuses a message once the pool would outgrow the
 * byte budget. standardMidiFile() orders a copy of the events by tick, writes delta times, and
 * closes the track at end_.
 */
#include "mm/decode/gamemidi/sequence.h"

#include <algorithm>

#include "mm/decode/common/midi_number.h"

namespace mm::gamemidi {
namespace {

void appendBe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

}  // namespace

// For a 1000-byte file at 120 ticks a second, lastTick_ is 86400 * 120 = 10368000 and the budget
// is 2 * 1000 + 4096 = 6096 pool bytes.
Sequence::Sequence(std::uint32_t ticksPerSecond, std::size_t fileBytes)
    : ticksPerSecond_(ticksPerSecond),
      lastTick_(kMaxSongSeconds * ticksPerSecond),
      budget_(fileBytes * kSequenceBytesPerFileByte + kSequenceSlackBytes) {}

bool Sequence::add(std::uint64_t tick, const unsigned char* message, std::size_t length) {
    // Only the pool's message bytes count against the budget, not the Event records.
    if (tick > lastTick_ || pool_.size() + length > budget_) {
        cut_ = true;
        return false;
    }
    events_.push_back({tick, static_cast<std::uint32_t>(pool_.size()), static_cast<std::uint32_t>(length)});
    pool_.insert(pool_.end(), message, message + length);
    // An accepted tick is never past lastTick_, so end_ always reaches it.
    lastUntil(tick);
    return true;
}

bool Sequence::lastUntil(std::uint64_t tick) {
    // end_ never moves back and never passes lastTick_, even for a refused tick.
    end_ = std::max(end_, std::min(tick, lastTick_));
    if (tick <= lastTick_) return true;
    cut_ = true;
    return false;
}

std::vector<unsigned char> Sequence::standardMidiFile() const {
    std::vector<Event> ordered = events_;
    // Stable, so a note-off released before a note-on at the same tick stays first.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });

    // A quarter note of one second: the division is the source's tick rate.
    std::vector<unsigned char> track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};
    std::uint64_t now = 0;
    for (const Event& event : ordered) {
        // Every tick is at most 24 hours of ticks, which fits the 28 bits
        // of a MIDI number.
        appendMidiNumber(track, static_cast<std::uint32_t>(event.tick - now));
        now = event.tick;
        const unsigned char* message = pool_.data() + event.offset;
        if (message[0] == 0xF0) {
            // In a file a system exclusive message carries its length.
            track.push_back(0xF0);
            // The pool keeps the leading F0, so the length counts the bytes after it, the closing
            // F7 included.
            appendMidiNumber(track, event.length - 1);
            track.insert(track.end(), message + 1, message + event.length);
        } else {
            track.insert(track.end(), message, message + event.length);
        }
    }
    // end_ is at least every accepted tick, so this last delta cannot go negative.
    appendMidiNumber(track, static_cast<std::uint32_t>(end_ - now));
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    // A 16-bit division in ticks per quarter note; with the one-second quarter note set at the
    // track's start, that is ticks per second.
    appendBe(file, ticksPerSecond_, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    appendBe(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace mm::gamemidi
