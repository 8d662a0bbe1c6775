/*
 * Identifies the file's kind once, then finds that kind's converter in a small table and gives it
 * a Sequence built at the kind's tick rate. The finished Standard MIDI File, its message count and
 * the flags from the reading are then copied into the ConvertedSong.
 */
#include "mm/decode/gamemidi/convert.h"

#include "mm/decode/gamemidi/convert_kinds.h"

namespace mm::gamemidi {
namespace {

using Converter = bool (*)(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result,
                           Error& error);

struct KindRow {
    Kind kind;
    Converter convert;
};

constexpr KindRow kKinds[] = {
    {Kind::kMus, convertMus}, {Kind::kXmi, convertXmi}, {Kind::kHmp, convertHmp}, {Kind::kHmi, convertHmi}};

// MUS and XMI count at fixed rates, while HMP and HMI read their rate from the file's header.
std::uint32_t ticksPerSecondOf(Kind kind, const unsigned char* data, std::size_t size) {
    if (kind == Kind::kMus) return kMusTicksPerSecond;
    if (kind == Kind::kXmi) return kXmiTicksPerSecond;
    return kind == Kind::kHmp ? hmpTicksPerSecond(data, size) : hmiTicksPerSecond(data, size);
}

}  // namespace

bool convertGameMidi(const unsigned char* data, std::size_t size, ConvertedSong& song, Error& error) {
    // The size limit is checked before the header is looked at or any Sequence is built.
    if (size > kMaxGameMidiFileBytes)
        return fail(error, kMciBadFormat, "%zu bytes is more than any game's music file holds", size);
    // Reset so that no field from an earlier call survives; after a failure only kind may be set.
    song = {};
    song.kind = identify(data, size);
    // Kind::kNone matches no row, so an unrecognised file falls through to the bad-format error
    // below.
    for (const KindRow& row : kKinds) {
        if (row.kind != song.kind) continue;
        Sequence sequence(ticksPerSecondOf(row.kind, data, size), size);
        ReadResult result;
        if (!row.convert(data, size, sequence, result, error)) return false;
        // A file whose structure reads well but yields no message is reported as holding no sound,
        // not as badly formed.
        if (sequence.messages() == 0)
            return fail(error, kMciNoSound, "the %s holds no MIDI message", kindName(row.kind));
        song.smf = sequence.standardMidiFile();
        song.messages = sequence.messages();
        song.ticksPerSecond = sequence.ticksPerSecond();
        song.endTick = sequence.endTick();
        song.truncated = result.truncated;
        song.broken = result.broken;
        song.cut = sequence.cut();
        return true;
    }
    return fail(error, kMciBadFormat, "no MUS, XMI, HMP or HMI header");
}

}  // namespace mm::gamemidi
