#include "mm/decode/adlib/adlib_mend.h"

#include <algorithm>

#include "mm/decode/common/midi_number.h"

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
        appendMidiNumber(out, total);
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

// Zero bytes after a mended RAD song.
constexpr std::size_t kRadPadding = 16;

// Where the parts of a RAD song lie, as far as mending it needs.
struct RadLayout {
    int version = 1;
    std::size_t instrumentsStart = 0;  // the first instrument's number
    std::size_t instrumentsEnd = 0;    // the 0 that ends the instruments
    std::size_t defined[128] = {};     // each instrument's start, 0 when not defined
    std::size_t definedEnd[128] = {};
    std::size_t orderList = 0;  // the order list's length byte
};

// Walks a RAD song's header, instruments and order list; false when any of
// them runs past the end or breaks the rules the library relies on.
bool walkRad(const std::vector<unsigned char>& file, RadLayout& layout) {
    const std::size_t size = file.size();
    layout.version = file[16] >> 4;
    std::size_t pos = 18;
    unsigned char flags = file[17];
    if (layout.version >= 2 && (flags & 0x20)) pos += 2;  // beats a minute
    if (layout.version >= 2 || (flags & 0x80)) {          // the description
        while (pos < size && file[pos] != 0) ++pos;
        ++pos;
    }
    layout.instrumentsStart = pos;
    unsigned last = 0;
    for (;;) {
        if (pos >= size) return false;
        unsigned number = file[pos];
        if (number == 0) break;
        if (number <= last || number > 127) return false;
        last = number;
        layout.defined[number] = pos++;
        if (layout.version < 2) {
            pos += 11;
        } else {
            if (pos >= size) return false;
            pos += 1 + file[pos];  // the name
            if (pos >= size) return false;
            unsigned char algorithm = file[pos];
            pos += (algorithm & 7) == 7 ? 7 : 24;
            if (algorithm & 0x80) {  // the instrument's riff
                if (pos + 2 > size) return false;
                pos += 2 + readLe16(file.data() + pos);
            }
        }
        if (pos > size) return false;
        layout.definedEnd[number] = pos;
    }
    layout.instrumentsEnd = pos;
    layout.orderList = pos + 1;
    if (layout.orderList >= size) return false;
    std::size_t orders = file[layout.orderList];
    if (orders > 128 || layout.orderList + 1 + orders > size) return false;
    const unsigned char* list = file.data() + layout.orderList + 1;
    for (std::size_t i = 0; i < orders; ++i) {
        // A jump must land on a pattern: the library takes a jump to a
        // jump for a pattern number past its table.
        if ((list[i] & 0x80) && ((list[i] & 0x7F) >= orders || (list[list[i] & 0x7F] & 0x80))) return false;
        if (!(list[i] & 0x80) && list[i] >= (layout.version >= 2 ? 100 : 32)) return false;
    }
    // Version 1 follows with 32 pattern offsets.
    return layout.version >= 2 || layout.orderList + 1 + orders + 64 <= size;
}

// A RAD instrument that never sounds: no attack, no volume.
void appendSilentInstrument(std::vector<unsigned char>& out, int version, unsigned number) {
    out.push_back(static_cast<unsigned char>(number));
    // Version 1: eleven register bytes. Version 2: no name, a two-operator
    // algorithm without riff, feedback, detune, volume, 20 operator bytes.
    out.insert(out.end(), version >= 2 ? 25 : 11, 0);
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

// A capture that never waits plays no sound, however long: refused before
// the library loads it (a 64 MiB one cost it 0.7 s and 135 MB).
constexpr const char* kNoDelay = "the capture never waits between its register writes: it plays no sound";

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
    bool delays = false;
    while (pos < end) {
        unsigned char code = file[pos];
        std::size_t length = code == 2 || code == 3 ? 1 : code == 1 || code == 4 ? 3 : 2;
        if (pos + length > end) break;
        delays = delays || code <= 1;
        pos += length;
        complete = pos;
    }
    std::size_t length = complete - start;
    result.cut = length != claimed;
    // The library copies three bytes before it looks at the length.
    if (length < 3) return fail(error, kMciNoSound, "the DRO capture holds no commands");
    if (!delays) return fail(error, kMciNoSound, kNoDelay);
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
    bool delays = false;
    for (std::size_t i = 0; i < pairs; ++i) {
        unsigned char code = file[start + 2 * i];
        bool delay = code == shortDelay || code == longDelay;
        if (!delay && (code & 0x7F) >= mapLength) pairs = i;
        delays = delays || (delay && i < pairs);
    }
    result.cut = pairs != claimed;
    if (pairs == 0) return fail(error, kMciNoSound, "the DRO capture holds no register writes");
    if (!delays) return fail(error, kMciNoSound, kNoDelay);
    writeLe32(file.data() + kDro2LengthPairs, static_cast<std::uint32_t>(pairs));
    file.resize(start + 2 * pairs);
    return true;
}

bool mendRad(std::vector<unsigned char>& file, MendResult&, Error& error) {
    RadLayout layout;
    if (file.size() < 18 || !walkRad(file, layout))
        return fail(error, kMciBadFormat, "the RAD song's instruments or order list are broken or cut short");
    // A version 1 note names instruments up to 31, a version 2 one up to 127.
    const unsigned playable = layout.version >= 2 ? 127 : 31;
    std::vector<unsigned char> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(layout.instrumentsStart));
    for (unsigned number = 1; number <= 127; ++number) {
        if (layout.defined[number] != 0)
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(layout.defined[number]),
                       file.begin() + static_cast<std::ptrdiff_t>(layout.definedEnd[number]));
        else if (number <= playable)
            appendSilentInstrument(out, layout.version, number);
    }
    const std::size_t shift = out.size() - layout.instrumentsStart - (layout.instrumentsEnd - layout.instrumentsStart);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(layout.instrumentsEnd), file.end());
    if (layout.version < 2) {
        // Version 1 places its patterns by offsets from the start of the file.
        std::size_t table = layout.orderList + shift + 1 + file[layout.orderList];
        for (std::size_t i = 0; i < 32; ++i) {
            unsigned offset = readLe16(out.data() + table + 2 * i);
            if (offset == 0) continue;
            if (offset < layout.orderList || offset + shift > 0xFFFF)
                return fail(error, kMciBadFormat, "the RAD song's pattern %zu lies outside its patterns", i);
            out[table + 2 * i] = static_cast<unsigned char>((offset + shift) & 0xFF);
            out[table + 2 * i + 1] = static_cast<unsigned char>((offset + shift) >> 8);
        }
    }
    // The library's check of a version 1 pattern lets its last effect
    // parameter lie one byte past the end; zeros after the song are never
    // part of it (a song already ending in them needs no more).
    bool padded = out.size() >= kRadPadding &&
                  std::all_of(out.end() - kRadPadding, out.end(), [](unsigned char byte) { return byte == 0; });
    if (!padded) out.insert(out.end(), kRadPadding, 0);
    file.swap(out);
    return true;
}

bool mendRaw(std::vector<unsigned char>& file, MendResult& result, Error& error) {
    constexpr std::size_t kHeaderBytes = 10;  // "RAWADATA" and the clock
    if (file.size() < kHeaderBytes) return fail(error, kMciBadFormat, "the RdosPlay header is cut short");
    if (file.size() == kHeaderBytes) return fail(error, kMciNoSound, "the RdosPlay capture holds no entries");
    result.cut = (file.size() - kHeaderBytes) % 2 != 0;
    file.resize(file.size() - (file.size() - kHeaderBytes) % 2);
    // Register 0 waits (a clock entry taken for one only lets a file by).
    bool delays = false;
    for (std::size_t pos = kHeaderBytes + 1; pos < file.size() && !delays; pos += 2) delays = file[pos] == 0;
    if (!delays) return fail(error, kMciNoSound, kNoDelay);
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
            return mendRad(file, result, error);
        case Kind::kXsm:
            return true;
        case Kind::kNone:
            break;
    }
    return fail(error, kMciUnsupportedContent, "no kind of AdLib music");
}

}  // namespace mm::adlib
