#include "mm/decode/adlib/adlib_mend.h"

#include <algorithm>

namespace mm::adlib {
namespace {

// The longest delay a four-byte variable-length number holds.
constexpr std::uint32_t kMaxDelay = 0x0FFFFFFF;

void writeLe32(unsigned char* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Reads a MIDI variable-length number (at most four bytes) at `pos`.
bool readVarLength(const std::vector<unsigned char>& bytes, std::size_t& pos, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= bytes.size()) return false;
        unsigned char byte = bytes[pos++];
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

void writeVarLength(std::vector<unsigned char>& out, std::uint32_t value) {
    unsigned char groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 4);
    while (count > 1) out.push_back(groups[--count] | 0x80);
    out.push_back(groups[0]);
}

// Walks a CMF music block, writing the events the library reads well into
// `out`. Returns true when the block ended where it should (its end or an
// end-of-track event), false when it was cut at a broken event.
bool rebuildCmfEvents(const std::vector<unsigned char>& file, std::size_t pos, std::vector<unsigned char>& out,
                      std::uint32_t& leadingTicks, bool& anyEvent, bool& anyDelay) {
    unsigned char running = 0;
    std::uint32_t carried = 0;  // delay of dropped events, added to the next one kept
    auto emit = [&](std::uint32_t delay, std::initializer_list<unsigned char> event) {
        std::uint32_t total = std::min(kMaxDelay, carried + delay);
        if (!anyEvent) leadingTicks = total;
        anyDelay = anyDelay || total != 0;
        writeVarLength(out, total);
        out.insert(out.end(), event);
        carried = 0;
        anyEvent = true;
    };
    for (;;) {
        std::uint32_t delay = 0;
        if (pos == file.size()) return true;
        if (!readVarLength(file, pos, delay) || pos == file.size()) return false;
        unsigned char status = file[pos];
        if (status & 0x80) {
            ++pos;
            running = status < 0xF0 ? status : 0;
        } else if (running != 0) {
            status = running;
        } else {
            return false;
        }
        if (status < 0xF0) {
            std::size_t count = (status & 0xE0) == 0xC0 ? 1 : 2;
            if (pos + count > file.size()) return false;
            unsigned char first = file[pos], second = count == 2 ? file[pos + 1] : 0;
            if ((first | second) & 0x80) return false;
            pos += count;
            if ((status & 0xF0) == 0x80)
                emit(delay, {static_cast<unsigned char>(0x90 | (status & 0x0F)), first, 0});
            else if (count == 1)
                emit(delay, {status, first});
            else
                emit(delay, {status, first, second});
            continue;
        }
        if (status == 0xFF) {
            if (pos == file.size()) return false;
            unsigned char type = file[pos++];
            if (type == 0x2F) {
                emit(delay, {0xFF, 0x2F, 0x00});
                return true;
            }
        } else if (status != 0xF0 && status != 0xF7) {
            return false;  // a system message no song file holds
        }
        std::uint32_t length = 0;
        if (!readVarLength(file, pos, length) || length > file.size() - pos) return false;
        pos += length;
        carried = std::min(kMaxDelay, carried + delay);
    }
}

}  // namespace

bool mendCmf(std::vector<unsigned char>& file, MendResult& result, Error& error) {
    if (!isCmf(file.data(), file.size(), static_cast<std::int64_t>(file.size())))
        return fail(error, kMciBadFormat, "not a Creative music file");
    unsigned version = readLe16(file.data() + 4);
    std::size_t instruments = readLe16(file.data() + kCmfInstrumentOffset);
    std::size_t music = readLe16(file.data() + kCmfMusicOffset);
    std::size_t count = version == 0x0100 ? file[kCmfInstrumentCount] : readLe16(file.data() + kCmfInstrumentCount);
    // Each instrument takes 16 bytes; the block sits before the music in
    // every file we know of, which lets the music be rebuilt in place.
    if (instruments + 16 * count > music)
        return fail(error, kMciBadFormat,
                    "the CMF instrument block (%zu instruments at %zu) runs into the music at %zu", count, instruments,
                    music);
    std::vector<unsigned char> events;
    bool anyEvent = false, anyDelay = false;
    result.cut = !rebuildCmfEvents(file, music, events, result.leadingTicks, anyEvent, anyDelay);
    if (!anyEvent) return fail(error, kMciNoSound, "the CMF music block holds no event");
    // The library runs events until it meets a delay, starting over at the
    // song's end: music that takes no time at all would never let it return.
    if (!anyDelay) return fail(error, kMciNoSound, "the CMF music takes no time");
    file.resize(music);
    file.insert(file.end(), events.begin(), events.end());
    return true;
}

bool mendDro1(std::vector<unsigned char>& file, MendResult& result, Error& error) {
    if (file.size() < kDro1HeaderBytes) return fail(error, kMciBadFormat, "the DRO header is cut short");
    // The library takes a one-byte hardware type when the three bytes after
    // it are all non-zero (early captures), else a four-byte one.
    bool shortType = file[21] != 0 && file[22] != 0 && file[23] != 0;
    std::size_t start = shortType ? 21 : 24;
    std::size_t claimed = readLe32(file.data() + kDro1LengthBytes);
    std::size_t end = start + std::min(claimed, file.size() - start);
    // Commands: 0 and 1 delay (one or two bytes follow), 2 and 3 choose a
    // chip, 4 escapes a register number below 5; any other byte is a
    // register followed by its value.
    std::size_t pos = start, complete = start;
    while (pos < end) {
        unsigned char code = file[pos];
        std::size_t length = code == 2 || code == 3 ? 1 : code == 1 || code == 4 ? 3 : 2;
        if (pos + length > end) break;
        pos += length;
        complete = pos;
    }
    std::size_t length = complete - start;
    result.cut = length != claimed;
    // The library copies three bytes before it looks at the length.
    if (length < 3) return fail(error, kMciNoSound, "the DRO capture holds no commands");
    writeLe32(file.data() + kDro1LengthBytes, static_cast<std::uint32_t>(length));
    file.resize(complete);
    return true;
}

bool mendDro2(std::vector<unsigned char>& file, MendResult& result, Error& error) {
    if (file.size() < kDro2HeaderBytes || file.size() < kDro2HeaderBytes + file[kDro2MapLength])
        return fail(error, kMciBadFormat, "the DRO header is cut short");
    std::size_t mapLength = file[kDro2MapLength];
    std::size_t start = kDro2HeaderBytes + mapLength;
    std::size_t claimed = readLe32(file.data() + kDro2LengthPairs);
    std::size_t pairs = std::min(claimed, (file.size() - start) / 2);
    unsigned char shortDelay = file[kDro2ShortDelay], longDelay = file[kDro2LongDelay];
    for (std::size_t i = 0; i < pairs; ++i) {
        unsigned char code = file[start + 2 * i];
        if (code != shortDelay && code != longDelay && (code & 0x7F) >= mapLength) pairs = i;
    }
    result.cut = pairs != claimed;
    if (pairs == 0) return fail(error, kMciNoSound, "the DRO capture holds no register writes");
    writeLe32(file.data() + kDro2LengthPairs, static_cast<std::uint32_t>(pairs));
    file.resize(start + 2 * pairs);
    return true;
}

bool mendRaw(std::vector<unsigned char>& file, MendResult& result, Error& error) {
    constexpr std::size_t kHeaderBytes = 10;  // "RAWADATA" and the clock
    if (file.size() < kHeaderBytes) return fail(error, kMciBadFormat, "the RdosPlay header is cut short");
    if (file.size() == kHeaderBytes) return fail(error, kMciNoSound, "the RdosPlay capture holds no entries");
    result.cut = (file.size() - kHeaderBytes) % 2 != 0;
    file.resize(file.size() - (file.size() - kHeaderBytes) % 2);
    bool ended = file.size() > kHeaderBytes && file[file.size() - 1] == 0xFF && file[file.size() - 2] == 0xFF;
    if (!ended) file.insert(file.end(), {0xFF, 0xFF});
    return true;
}

bool mend(Kind kind, std::vector<unsigned char>& file, MendResult& result, Error& error) {
    switch (kind) {
        case Kind::kCmf:
            return mendCmf(file, result, error);
        case Kind::kDro1:
            return mendDro1(file, result, error);
        case Kind::kDro2:
            return mendDro2(file, result, error);
        case Kind::kRaw:
            return mendRaw(file, result, error);
        case Kind::kRad:
        case Kind::kXsm:
            return true;
        case Kind::kNone:
            break;
    }
    return fail(error, kMciUnsupportedContent, "no kind of AdLib music");
}

}  // namespace mm::adlib
