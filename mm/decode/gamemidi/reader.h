// Reading a game's MIDI file from memory: bytes, numbers of either of the
// two variable-length shapes, and channel messages; every read checked
// against the end, so a truncated file stops the reading where it ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mm::gamemidi {

// Numbers of time are cut here: longer than any song we play, and far from
// overflowing when added up.
constexpr std::uint64_t kLargestNumber = std::uint64_t{1} << 40;

// The data bytes of a channel message, by its status's high nibble 8 to E.
inline int dataBytesOf(unsigned char status) {
    static constexpr int kDataBytes[7] = {2, 2, 2, 2, 1, 1, 2};
    return kDataBytes[(status >> 4) - 8];
}

struct Reader {
    const unsigned char* data;
    std::size_t end;
    std::size_t position;
    bool truncated = false;  // a read ran into the end
    bool broken = false;     // bytes that are no event stopped the reading

    bool atEnd() const { return position >= end; }

    // The next byte; false at the end (then `truncated` is set).
    bool byte(unsigned char& value) {
        if (position >= end) {
            truncated = true;
            return false;
        }
        value = data[position++];
        return true;
    }

    // A MIDI number: seven bits a byte, most significant first, the top bit
    // set on every byte but the last.
    bool midiNumber(std::uint64_t& value) {
        value = 0;
        unsigned char b;
        do {
            if (!byte(b)) return false;
            value = std::min<std::uint64_t>(kLargestNumber, value << 7 | (b & 0x7Fu));
        } while (b & 0x80);
        return true;
    }

    // An HMI number: seven bits a byte, least significant first, the top
    // bit set on the last byte only.
    bool hmiNumber(std::uint64_t& value) {
        value = 0;
        for (int shift = 0;; shift += 7) {
            unsigned char b;
            if (!byte(b)) return false;
            if (shift < 42) value |= std::uint64_t{b & 0x7Fu} << shift;
            if (b & 0x80) break;
        }
        if (value > kLargestNumber) value = kLargestNumber;
        return true;
    }

    // Skips `count` bytes; false when fewer are left.
    bool skip(std::uint64_t count) {
        if (count > end - position) {
            position = end;
            truncated = true;
            return false;
        }
        position += static_cast<std::size_t>(count);
        return true;
    }

    // A data byte of a channel message; false at the end, or at a byte that
    // is no data byte (then `broken` is set).
    bool dataByte(unsigned char& value) {
        if (!byte(value)) return false;
        if (value < 0x80) return true;
        broken = true;
        return false;
    }

    // The data bytes of a channel message with `status` into message[1...];
    // false as dataByte() says.
    bool channelData(unsigned char status, unsigned char* message) {
        message[0] = status;
        for (int i = 1; i <= dataBytesOf(status); ++i)
            if (!dataByte(message[i])) return false;
        return true;
    }

    // A channel message whose first byte, read where a status was due, is
    // `first`: a status, which becomes `running`, or under running status
    // the first data byte. Fills message[0...] and returns its length, or 0
    // as dataByte() says (or for a data byte with no status to repeat:
    // then `broken` is set).
    std::size_t channelMessage(unsigned char first, unsigned char& running, unsigned char* message) {
        if (first >= 0x80) {
            running = first;
            if (!channelData(first, message)) return 0;
        } else {
            if (running == 0) {
                broken = true;
                return 0;
            }
            message[0] = running;
            message[1] = first;
            if (dataBytesOf(running) == 2 && !dataByte(message[2])) return 0;
        }
        return 1 + static_cast<std::size_t>(dataBytesOf(message[0]));
    }

    // A meta event after its FF: type, a MIDI-number length and data,
    // skipped. False at the end, or after an end of track (FF 2F).
    bool metaEvent() {
        unsigned char type;
        std::uint64_t length;
        return byte(type) && midiNumber(length) && skip(length) && type != 0x2F;
    }

    // A system exclusive event after its status (F0 or F7): a MIDI-number
    // length, then its bytes. `message` gets a whole message (F0 to F7) to
    // send, or stays empty for an escape (F7) or one piece of a divided
    // message, which a synthesiser cannot use. False at the end.
    bool systemExclusive(unsigned char status, std::vector<unsigned char>& message) {
        std::uint64_t length;
        if (!midiNumber(length)) return false;
        std::size_t start = position;
        if (!skip(length)) return false;
        message.clear();
        if (status == 0xF0 && length > 0 && data[position - 1] == 0xF7) {
            message.push_back(0xF0);
            message.insert(message.end(), data + start, data + position);
        }
        return true;
    }
};

}  // namespace mm::gamemidi
