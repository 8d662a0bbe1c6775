// The note-offs of notes whose note-on carries its duration (XMI, HMI):
// kept until their time comes, then sent before anything else at that tick,
// so that a note ending where the same key starts again never cuts the new
// one short; notes ending at one tick end in the order they began.
#pragma once

#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

#include "mm/decode/gamemidi/sequence.h"

namespace mm::gamemidi {

class NoteOffs {
public:
    // A note of `channel` and `key` ends at `tick`.
    void add(std::uint64_t tick, unsigned char channel, unsigned char key) {
        offs_.push({tick, order_++, channel, key});
    }

    // Sends to `song` the note-offs due by `tick`. False when the song is
    // full. A note lasting past the longest song ends with it, which is
    // then cut().
    bool releaseUntil(Sequence& song, std::uint64_t tick) {
        while (!offs_.empty() && offs_.top().tick <= tick) {
            const Off& off = offs_.top();
            std::uint64_t end = std::min(off.tick, song.lastTick());
            if (!song.add(end, {static_cast<unsigned char>(0x80 | off.channel), off.key, 0})) return false;
            song.lastUntil(off.tick);
            offs_.pop();
        }
        return true;
    }

    // Sends them all, at their own times.
    bool releaseAll(Sequence& song) { return releaseUntil(song, UINT64_MAX); }

private:
    struct Off {
        std::uint64_t tick;
        std::uint64_t order;
        unsigned char channel, key;
        bool operator>(const Off& other) const { return tick != other.tick ? tick > other.tick : order > other.order; }
    };
    std::priority_queue<Off, std::vector<Off>, std::greater<Off>> offs_;
    std::uint64_t order_ = 0;
};

}  // namespace mm::gamemidi
