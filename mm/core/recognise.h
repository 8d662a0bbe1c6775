// Which decoder plays a file is decided by its content, never by its name.
//
// Each decoder folder declares rows of one table (see velto_decoder in
// cmake/velto.cmake); the build writes the table in order of rank, and
// recogniseFile tries the rows in that order: strong magic numbers first,
// weak guesses such as a frame sync or a library's own probe last, so that a
// weak guess never takes a file that a strong signature claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mm/core/byte_source.h"
#include "mm/core/error.h"

namespace mm {

// How many leading bytes every recogniser is shown at once; enough for the
// signatures that sit deepest in a header (a tracker module's at 1080).
constexpr std::size_t kProbeHeadBytes = 4096;

// What a recogniser sees: the file's first bytes, and the file itself for
// a recogniser that must look further (past a tag of any length).
struct ProbeInput {
    const unsigned char* head;
    std::size_t headSize;  // less than kProbeHeadBytes only for a short file
    ByteSource& source;

    // True when the head holds `magic` (of `length` bytes) at `offset`.
    bool has(std::size_t offset, const void* magic, std::size_t length) const;
    // Reads `size` bytes at `offset` of the file into `buffer`; false when
    // the file does not hold them all.
    bool readAt(std::int64_t offset, void* buffer, std::size_t size) const;
};

// True when the file is of the row's kind. A recogniser reads only, may
// seek the source anywhere, and must answer quickly for any input.
using Recogniser = bool (*)(const ProbeInput& input);

struct DecoderRow {
    const char* kind;    // for people: "wave audio", "Creative voice"
    const char* module;  // the module holding the decoder: "velto-sndfile"
    // nullptr: the module's own probe decides (VELTO_PROBE_SYMBOL), which
    // loads the module; only the weakest rows do that.
    Recogniser recognise;
};

// The rows in the order they are tried (written by the build).
std::span<const DecoderRow> decoderRows();

// Returns the first row that recognises the file in `source`, or nullptr
// with `error` set: kMciUnsupportedContent when no row does, kMciReadFailed
// when the file cannot be read. Leaves the source at offset 0.
const DecoderRow* recogniseFile(ByteSource& source, Error& error);

// The offset just past the ID3v2 tags at `offset` (several may follow one
// another), or `offset` itself when none starts there. A tag's size field is
// not trusted to lie within the file: the caller's next read will tell.
std::int64_t skipId3v2Tags(const ProbeInput& input, std::int64_t offset);

}  // namespace mm
