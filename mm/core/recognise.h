// Which decoder plays a file is decided by its content, never by its name.
//
// Every kind's folder under mm/decode/ holds recognisers that look at a file
// and return a score: how sure they are that the file is of their kind. The
// tiers below say what earns which score; the layer asks every row and the
// highest score wins (mm/decode/recognition.h). Two kinds at the same top
// score are refused rather than settled by the order of a list or a name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"

namespace mm {

// Not this kind.
constexpr int kScoreNone = 0;
// A library's own header probe (a row whose module decides): asked only
// when no row scored above it, since asking loads the library.
constexpr int kScoreLibraryProbe = 10;
// Frame syncs that chain one after another: no signature at all.
constexpr int kScoreFrameSync = 25;
// A signature inside the file (past byte 0), where another container's
// data may hold the same bytes by chance.
constexpr int kScoreSignatureInside = 50;
// A container's signature right after the ID3v2 tags in front of it.
constexpr int kScoreSignatureBehindTags = 90;
// A container's signature at byte 0, checked with its structure.
constexpr int kScoreSignature = 100;

// How many leading bytes every recogniser is shown at once; enough for the
// signatures that sit deepest in a header (a tracker module's at 1080).
constexpr std::size_t kProbeHeadBytes = 4096;

// What a recogniser sees: the file's first bytes, where the ID3v2 tags in
// front of the sound end (0 when there are none), and the file itself for a
// recogniser that must look further.
struct ProbeInput {
    const unsigned char* head;
    std::size_t headSize;  // less than kProbeHeadBytes only for a short file
    ByteSource& source;
    std::int64_t tagsEnd = 0;

    // True when the head holds `magic` (of `length` bytes) at `offset`.
    bool has(std::size_t offset, const void* magic, std::size_t length) const;
    // Reads `size` bytes at `offset` of the file into `buffer`; false when
    // the file does not hold them all.
    bool readAt(std::int64_t offset, void* buffer, std::size_t size) const;
};

// The score of the file for the row's kind (one of the tiers above), or
// kScoreNone. A recogniser reads only, may seek the source anywhere, and
// must answer quickly for any input.
using Recogniser = int (*)(const ProbeInput& input);

// One row of the table of recognisers: a kind, the module that plays it and
// how it is recognised.
struct DecoderRow {
    const char* kind;    // for people, in messages and the trace
    const char* module;  // the module holding the decoder: "velto-KIND"
    // nullptr: the module's own probe decides (VELTO_PROBE_SYMBOL), which
    // loads the module; a yes from it scores `probeScore`.
    Recogniser recognise;
    int probeScore = kScoreNone;
};

// `score` when `yes`, else kScoreNone: for recognisers of a single tier.
constexpr int scoreIf(bool yes, int score) { return yes ? score : kScoreNone; }

}  // namespace mm
