// The kinds of chip music we play, told apart by the signature and fixed
// header fields at the start of the file. Shared by the recognisers (linked
// into the program, no library) and the decoder, which must play the kind
// the recogniser saw.
//
//   kind   signature at 0                   structure checked
//   VGM    "Vgm "                           version 1.00 to 1.71, its size and data inside the file
//   VGZ    gzip magic 1F 8B 08              what its first bytes inflate to is a VGM header
//   NSF    "NESM" 1A                        a song count, first song within it, code at 0x8000 up
//   NSFE   "NSFE"                           its first chunk is INFO, of 9 bytes or more
//   SPC    "SNES-SPC700 Sound File Data"    26 26 after it, the whole 64 KiB memory image
//   GBS    "GBS" 01                         a song count, first song within it, code below 0x8000
//   GYM    "GYMX"                           its 428-byte header; a headerless GYM is not told apart
//   HES    "HESM" 00                        "DATA" at 0x10
//   KSS    "KSCC" or "KSSX"                 its 16- or 32-byte header and code after it
//   AY     "ZXAYEMUL"                       the song table's pointer inside the file
//   SAP    "SAP" CR LF                      a binary part (FF FF) after the text header
#pragma once

#include <cstddef>
#include <cstdint>

namespace mm::chip {

enum class Kind { kNone, kVgm, kVgz, kNsf, kNsfe, kSpc, kGbs, kGym, kHes, kKss, kAy, kSap };

// A name for people and the trace.
const char* kindName(Kind kind);

// The kind of the file whose first `size` bytes are `head` (the whole head
// the recognisers see) and whose whole size is `fileSize`; kNone when none.
Kind identify(const unsigned char* head, std::size_t size, std::int64_t fileSize);

// VGM header: "Vgm ", then 32-bit little-endian fields; offsets are
// relative to the field's own position.
constexpr std::size_t kVgmEofOffset = 0x04;
constexpr std::size_t kVgmVersion = 0x08;
constexpr std::size_t kVgmSn76489Clock = 0x0C;
constexpr std::size_t kVgmYm2413Clock = 0x10;
constexpr std::size_t kVgmGd3Offset = 0x14;
constexpr std::size_t kVgmTotalSamples = 0x18;
constexpr std::size_t kVgmLoopOffset = 0x1C;
constexpr std::size_t kVgmLoopSamples = 0x20;
constexpr std::size_t kVgmYm2612Clock = 0x2C;
constexpr std::size_t kVgmDataOffset = 0x34;
// Before version 1.50 the commands start here; it is also the smallest
// header that holds every field above.
constexpr std::size_t kVgmClassicHeaderBytes = 0x40;

// True when `head` (`size` bytes) starts a VGM header: version 1.xx in
// decimal digits, commands starting after the fixed fields and, when
// `fileSize` is known (not -1), inside the file.
bool isVgmHeader(const unsigned char* head, std::size_t size, std::int64_t fileSize);

// Where a VGM's commands start, by its version and data offset.
std::size_t vgmDataStart(const unsigned char* head);

// How many bytes of a VGZ's inflated head the recogniser looks at.
constexpr std::size_t kVgzHeadBytes = kVgmClassicHeaderBytes;

}  // namespace mm::chip
