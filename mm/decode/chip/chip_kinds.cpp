#include "mm/decode/chip/chip_kinds.h"

#include <cstring>

#include "mm/decode/chip/inflate_head.h"
#include "mm/decode/common/byte_order.h"

namespace mm::chip {
namespace {

bool has(const unsigned char* head, std::size_t size, std::size_t at, const char* magic, std::size_t length) {
    return size >= at + length && std::memcmp(head + at, magic, length) == 0;
}

// 1.00 ... 1.99, each digit a decimal one.
bool isVgmVersion(std::uint32_t version) {
    return (version >> 8) == 1 && (version & 0xF0) <= 0x90 && (version & 0x0F) <= 9;
}

bool isVgz(const unsigned char* head, std::size_t size) {
    std::size_t start = gzipDataStart(head, size);
    if (start == 0) return false;
    unsigned char inflated[kVgzHeadBytes];
    long got = inflateHead(head + start, size - start, inflated, sizeof inflated);
    return got >= 0 && isVgmHeader(inflated, static_cast<std::size_t>(got), -1);
}

// NSF: version, song count, first song, then load, init and play addresses;
// the code is loaded into the cartridge's space, 0x8000 up.
bool isNsf(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    constexpr std::size_t kHeaderBytes = 0x80;
    if (!has(head, size, 0, "NESM\x1a", 5) || size < kHeaderBytes ||
        fileSize <= static_cast<std::int64_t>(kHeaderBytes))
        return false;
    unsigned songs = head[6], first = head[7];
    bool inCartridge = readLe16(head + 8) >= 0x8000 && readLe16(head + 10) >= 0x8000 && readLe16(head + 12) >= 0x8000;
    return songs >= 1 && first >= 1 && first <= songs && inCartridge;
}

// NSFE: chunks of a 32-bit size and a 4-letter name; INFO comes first.
bool isNsfe(const unsigned char* head, std::size_t size) {
    return has(head, size, 0, "NSFE", 4) && has(head, size, 8, "INFO", 4) && readLe32(head + 4) >= 9;
}

// The header, the 64 KiB memory image, the DSP registers and their padding.
bool isSpc(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    constexpr std::int64_t kMinimumBytes = 0x10180;
    return has(head, size, 0, "SNES-SPC700 Sound File Data", 27) && size > 0x22 && head[0x21] == 26 &&
           head[0x22] == 26 && fileSize >= kMinimumBytes;
}

// GBS: version 1, song count, first song, then load, init and play
// addresses in the cartridge's ROM (0x0400 to 0x7FFF).
bool isGbs(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    constexpr std::size_t kHeaderBytes = 0x70;
    if (!has(head, size, 0, "GBS\x01", 4) || size < kHeaderBytes || fileSize <= static_cast<std::int64_t>(kHeaderBytes))
        return false;
    unsigned songs = head[4], first = head[5], load = readLe16(head + 6);
    return songs >= 1 && first >= 1 && first <= songs && load >= 0x400 && load < 0x8000;
}

// GYM: "GYMX", text fields, the loop's frame, then a packed flag that must
// be clear (libgme plays no packed log); the log's first byte a command
// (a wait, a write to either half of the YM2612, or to the PSG).
bool isGym(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    constexpr std::size_t kPacked = 0x1A8, kHeaderBytes = 0x1AC;
    return has(head, size, 0, "GYMX", 4) && size > kHeaderBytes && fileSize > static_cast<std::int64_t>(kHeaderBytes) &&
           readLe32(head + kPacked) == 0 && head[kHeaderBytes] <= 3;
}

bool isHes(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    return has(head, size, 0, "HESM", 4) && size > 0x14 && head[4] == 0 && has(head, size, 0x10, "DATA", 4) &&
           fileSize > 0x20;
}

bool isKss(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    std::int64_t header = has(head, size, 0, "KSCC", 4) ? 0x10 : has(head, size, 0, "KSSX", 4) ? 0x20 : 0;
    return header != 0 && fileSize > header;
}

// AY: "ZXAYEMUL", versions, a pointer to the author, the misc text, the
// number of songs less one, the first song, then the song table's pointer
// (relative to itself), which must lie inside the file.
bool isAy(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    constexpr std::size_t kSongTable = 0x12;
    if (!has(head, size, 0, "ZXAYEMUL", 8) || size < kSongTable + 2) return false;
    unsigned lastSong = head[0x10], first = head[0x11];
    auto table = static_cast<std::int64_t>(kSongTable + static_cast<std::int16_t>(readBe16(head + kSongTable)));
    return first <= lastSong && table >= static_cast<std::int64_t>(kSongTable + 2) && table + 4 <= fileSize;
}

// SAP: a text header, lines ended by CR LF, then the binary part.
bool isSap(const unsigned char* head, std::size_t size) {
    if (!has(head, size, 0, "SAP\r\n", 5)) return false;
    for (std::size_t i = 5; i + 1 < size; ++i)
        if (head[i] == 0xFF && head[i + 1] == 0xFF) return head[i - 1] == '\n';
    return false;
}

}  // namespace

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::kVgm:
            return "VGM";
        case Kind::kVgz:
            return "gzip-compressed VGM";
        case Kind::kNsf:
            return "NSF";
        case Kind::kNsfe:
            return "NSFE";
        case Kind::kSpc:
            return "SPC";
        case Kind::kGbs:
            return "GBS";
        case Kind::kGym:
            return "GYM";
        case Kind::kHes:
            return "HES";
        case Kind::kKss:
            return "KSS";
        case Kind::kAy:
            return "AY";
        case Kind::kSap:
            return "SAP";
        case Kind::kNone:
            break;
    }
    return "no chip music";
}

bool isVgmHeader(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    if (!has(head, size, 0, "Vgm ", 4) || size < kVgmClassicHeaderBytes) return false;
    if (!isVgmVersion(readLe32(head + kVgmVersion))) return false;
    std::size_t start = vgmDataStart(head);
    return start >= kVgmDataOffset + 4 && (fileSize < 0 || static_cast<std::int64_t>(start) < fileSize);
}

std::size_t vgmDataStart(const unsigned char* head) {
    std::uint32_t offset = readLe32(head + kVgmDataOffset);
    if (readLe32(head + kVgmVersion) < 0x150 || offset == 0) return kVgmClassicHeaderBytes;
    return kVgmDataOffset + static_cast<std::size_t>(offset);
}

Kind identify(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    if (isVgmHeader(head, size, fileSize)) return Kind::kVgm;
    if (isVgz(head, size)) return Kind::kVgz;
    if (isNsf(head, size, fileSize)) return Kind::kNsf;
    if (isNsfe(head, size)) return Kind::kNsfe;
    if (isSpc(head, size, fileSize)) return Kind::kSpc;
    if (isGbs(head, size, fileSize)) return Kind::kGbs;
    if (isGym(head, size, fileSize)) return Kind::kGym;
    if (isHes(head, size, fileSize)) return Kind::kHes;
    if (isKss(head, size, fileSize)) return Kind::kKss;
    if (isAy(head, size, fileSize)) return Kind::kAy;
    if (isSap(head, size)) return Kind::kSap;
    return Kind::kNone;
}

}  // namespace mm::chip
