// The header of a SID tune, PSID or RSID, read and checked by our own code:
// the recogniser (compiled into the layer, no library) and the decoder both
// use it, so the decoder plays only what the recogniser took for a tune. All
// fields are big-endian.
//
//   offset  field                 checked
//   0       "PSID" or "RSID"      the signature
//   4       version               PSID 1 to 4, RSID 2 to 4
//   6       data offset           0x76 for version 1, 0x7C after
//   8       load address          0: the data's first two bytes (little-endian) hold it; RSID must say 0,
//                                 and its data's must be $07E8 or above
//   10      init address          0: the load address; inside the loaded data
//   12      play address          0: the tune installs its own interrupt; RSID must say 0
//   14      songs                 1 to 256
//   16      start song            1 to songs
//   18      speed                 a bit a song (VBI or CIA); RSID must say 0
//   22      name, author, released, 32 bytes each
//   118     flags (version 2+)    bit 0 Compute!'s MUS data, bit 1 PlaySID-specific (PSID) or BASIC (RSID),
//                                 bits 2-3 clock, 4-5 model of the first SID, 6-7 second, 8-9 third
//   120     relocation start page, page count
//   122     second SID's address (version 3+), third SID's (version 4)
//
// The loaded data must fit the C64's 64 KiB from the load address on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mm/decode/common/byte_order.h"

namespace mm::sid {

constexpr std::size_t kVersion1DataOffset = 0x76;
constexpr std::size_t kVersion2DataOffset = 0x7C;
// The largest tune: a version 2 header, a load address and 64 KiB of data.
constexpr std::int64_t kMaxTuneBytes = kVersion2DataOffset + 2 + 0x10000;
// An RSID tune runs on a C64 as it is after its reset: below this address
// lie the system's variables, the screen and the BASIC program's start.
constexpr unsigned kRsidLowestLoad = 0x07E8;

enum class Clock { kPal, kNtsc };
enum class Model { k6581, k8580 };

struct Header {
    bool rsid = false;
    unsigned version = 0;
    unsigned loadAddress = 0;  // where the data goes, the header's or the data's own
    unsigned initAddress = 0;  // 0 in the header already replaced by the load address
    unsigned playAddress = 0;
    unsigned songs = 0;
    unsigned startSong = 0;
    unsigned flags = 0;
    std::int64_t dataBytes = 0;  // the C64 data, its load address taken off
    int chips = 1;               // 2 or 3 for a stereo tune

    bool musData() const { return (flags & 1) != 0; }
    bool basic() const { return rsid && (flags & 2) != 0; }
    // A tune of either clock (or of none said) plays at PAL's.
    Clock clock() const { return (flags >> 2 & 3) == 2 ? Clock::kNtsc : Clock::kPal; }
    // The first SID's model; a tune of either model (or of none said) gets
    // the 6581, the chip most tunes were written for.
    Model model() const { return (flags >> 4 & 3) == 2 ? Model::k8580 : Model::k6581; }
};

// An extra SID's address byte ($Dxx0) is valid when even and outside the
// VIC's and the colour RAM's pages ($D000-$D41F, $D800-$DDFF).
inline bool validExtraChip(unsigned address) {
    return (address & 1) == 0 && address > 0x41 && (address < 0x80 || address > 0xDF);
}

// Parses the header at `head` (`headSize` bytes, at least the data's first
// two when the load address is there) of a file of `fileSize` bytes. Returns
// true with `header` filled when it is a tune; else false with `why` saying
// which check failed.
inline bool parseHeader(const unsigned char* head, std::size_t headSize, std::int64_t fileSize, Header& header,
                        const char*& why) {
    why = "not a PSID or RSID header";
    if (headSize < 4 || fileSize < static_cast<std::int64_t>(headSize)) return false;
    bool psid = head[0] == 'P', rsid = head[0] == 'R';
    if (!(psid || rsid) || head[1] != 'S' || head[2] != 'I' || head[3] != 'D') return false;
    why = "the header is cut short";
    if (headSize < kVersion1DataOffset) return false;
    header = Header{};
    header.rsid = rsid;
    header.version = readBe16(head + 4);
    const std::size_t dataOffset = readBe16(head + 6);
    why = "no PSID version 1 to 4 or RSID version 2 to 4";
    if (header.version < (rsid ? 2u : 1u) || header.version > 4) return false;
    why = "the data offset is not that of the version";
    if (dataOffset != (header.version == 1 ? kVersion1DataOffset : kVersion2DataOffset)) return false;
    why = "the header is cut short";
    if (headSize < dataOffset) return false;
    header.loadAddress = readBe16(head + 8);
    header.initAddress = readBe16(head + 10);
    header.playAddress = readBe16(head + 12);
    header.songs = readBe16(head + 14);
    header.startSong = readBe16(head + 16);
    const std::uint32_t speed = readBe32(head + 18);
    if (header.version >= 2) header.flags = readBe16(head + 118);
    why = "no song, more than 256, or a start song past them";
    if (header.songs < 1 || header.songs > 256 || header.startSong < 1 || header.startSong > header.songs) return false;
    why = "an RSID tune with a load address, play address or speed in its header";
    if (rsid && (header.loadAddress != 0 || header.playAddress != 0 || speed != 0)) return false;
    header.dataBytes = fileSize - static_cast<std::int64_t>(dataOffset);
    if (header.loadAddress == 0) {
        why = "the data holds no load address";
        if (headSize < dataOffset + 2) return false;
        header.loadAddress = readLe16(head + dataOffset);
        header.dataBytes -= 2;
    }
    why = "the data is empty or does not fit the C64's memory from its load address";
    if (header.dataBytes < 1 || header.loadAddress + header.dataBytes > 0x10000) return false;
    why = "an RSID tune loading below $07E8, over the system's own memory";
    if (rsid && header.loadAddress < kRsidLowestLoad) return false;
    if (header.initAddress == 0) header.initAddress = header.loadAddress;
    why = "the init address lies outside the data";
    if (header.initAddress < header.loadAddress || header.initAddress >= header.loadAddress + header.dataBytes)
        return false;
    if (header.version >= 3 && validExtraChip(head[122])) ++header.chips;
    if (header.version >= 4 && validExtraChip(head[123])) ++header.chips;
    return true;
}

}  // namespace mm::sid
