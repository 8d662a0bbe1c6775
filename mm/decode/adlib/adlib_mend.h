// Mending AdLib song files in memory before libadplug reads them. The
// library's loaders trust length fields and its replayers read past the end
// of a truncated stream, so each file is cut to what it really holds; and
// two of the library's habits are worked around here (see mendCmf and
// mendDro2). Pure byte work: no library, so the fuzz target and the tests
// need nothing heavy.
#pragma once

#include <cstdint>
#include <vector>

#include "mm/core/error.h"
#include "mm/decode/adlib/adlib_kinds.h"

namespace mm::adlib {

// What mending found, for the decoder and the trace.
struct MendResult {
    std::uint32_t leadingTicks = 0;  // CMF: ticks of rest before the first event
    bool cut = false;                // the file was cut at a truncated or broken event
};

// Rebuilds a CMF file's music block from its events:
// - every note-off (0x8n) becomes a note-on with velocity 0: libadplug
//   2.3.3's bounds check on note-offs is the wrong way round, so it skips
//   every note-off but one at the very end without reading its two data
//   bytes, then takes the note number for a delay: notes hang through rests
//   and the song runs long (a 3 s test song lasted 8 s);
// - meta events other than the end of the track, and system exclusive
//   messages, are dropped (their delay carried to the next event): the
//   library does not skip their data and would read it as events;
// - the stream ends at the end-of-track event, or at the last complete
//   event when the file is truncated or broken.
// Returns false with `error` set when no event at all can be read, or when
// the events take no time (the library would loop over them for ever).
bool mendCmf(std::vector<unsigned char>& file, MendResult& result, Error& error);

// Cuts a DRO version 1 capture's length field to the commands the file
// holds completely. Like the two below, refuses a capture that never waits
// (kMciNoSound): it would cost the library time and memory for no sound.
bool mendDro1(std::vector<unsigned char>& file, MendResult& result, Error& error);

// Cuts a DRO version 2 capture's pair count to the pairs the file holds,
// and ends it before the first pair whose register code lies outside the
// register map: libadplug would print a complaint to standard output there
// and stop, so the song ends at the same place without the complaint.
bool mendDro2(std::vector<unsigned char>& file, MendResult& result, Error& error);

// Ends an RdosPlay capture with an end-of-song entry (0xFFFF) after its
// last whole entry, unless that entry is one: the library reads on past its data until it finds a
// delay or that entry, and reads the entry after a clock change unchecked.
bool mendRaw(std::vector<unsigned char>& file, MendResult& result, Error& error);

// Gives a RAD song a definition for every instrument number it could play
// (a silent one where the song has none), and refuses one whose
// instruments or order list run past its end or whose jumps land on jumps.
// libadplug 2.3.3 leaves the instruments a song does not define
// uninitialised and plays them, riff pointers and all; its own check reads
// an order list past the end of the file; and it takes a jump to a jump for
// a pattern number past its table. Version 1 songs place their patterns by
// offsets, which are moved with them. Zeros follow the song, since the
// library's check lets a pattern's last byte lie just past the end.
bool mendRad(std::vector<unsigned char>& file, MendResult& result, Error& error);

// Mends `file` as its kind needs (XSM songs are taken as they are: the
// library fills the rows of a short file with rests).
bool mend(Kind kind, std::vector<unsigned char>& file, MendResult& result, Error& error);

}  // namespace mm::adlib
