#include "mm/decode/chip/vgm_plan.h"

#include <algorithm>

#include "mm/decode/chip/chip_kinds.h"
#include "mm/decode/common/byte_order.h"

namespace mm::chip {
namespace {

constexpr unsigned char kWait = 0x61, kWait60Hz = 0x62, kWait50Hz = 0x63, kEnd = 0x66, kDataBlock = 0x67,
                        kPcmSeek = 0xE0;
constexpr unsigned kFrame60Hz = 735, kFrame50Hz = 882;
// Past the end, so that libgme's look-ahead never meets the end command
// before we stop.
constexpr unsigned kTrailingSilence = kVgmRate;

// A command's length as libgme 0.6.3 takes it (see the table in the header).
std::size_t commandLength(unsigned char command) {
    switch (command) {
        case 0x4F:
        case 0x50:
            return 2;
        case kWait:
        case 0x51:
        case 0x52:
        case 0x53:
            return 3;
        case kPcmSeek:
            return 5;
    }
    switch (command >> 4) {
        case 0x3:
        case 0x4:
            return 2;
        case 0x5:
        case 0xA:
        case 0xB:
            return 3;
        case 0xC:
        case 0xD:
            return 4;
        case 0xE:
        case 0xF:
            return 5;
    }
    return 1;
}

unsigned waitOf(const unsigned char* command) {
    switch (command[0]) {
        case kWait:
            return readLe16(command + 1);
        case kWait60Hz:
            return kFrame60Hz;
        case kWait50Hz:
            return kFrame50Hz;
    }
    if ((command[0] & 0xF0) == 0x70) return (command[0] & 0x0F) + 1u;
    if ((command[0] & 0xF0) == 0x80) return command[0] & 0x0Fu;
    return 0;
}

// The walk over the commands: where they end, how long they take, and
// whether every DAC read stays inside the copy libgme gets.
struct Walk {
    std::size_t end = 0;
    std::uint64_t samples = 0;
    bool cut = true;
    bool pcmOutside = false;
};

// PCM positions are offsets into libgme's copy, where the commands start at
// 0x40: libgme points both its PCM data and its read position there at the
// start, a type-0 data block moves the data, a seek the position; it reads
// at its pointer, so every read must fall inside the copy.
Walk walk(const std::vector<unsigned char>& file, std::size_t start) {
    Walk result;
    const std::size_t size = file.size();
    const auto shift = static_cast<std::int64_t>(kVgmClassicHeaderBytes) - static_cast<std::int64_t>(start);
    std::int64_t pcmBase = kVgmClassicHeaderBytes, pcmPosition = pcmBase, lastRead = -1;
    std::size_t at = start;
    while (at < size) {
        const unsigned char* command = file.data() + at;
        if (command[0] == kEnd) {
            result.cut = false;
            break;
        }
        std::size_t length = commandLength(command[0]);
        if (command[0] == kDataBlock) {
            if (at + 7 > size) break;
            length = 7 + static_cast<std::size_t>(readLe32(command + 3));
            if (length > size - at) break;
            if (command[2] == 0) pcmBase = static_cast<std::int64_t>(at) + 7 + shift;
        }
        if (length > size - at) break;
        if (command[0] == kPcmSeek) pcmPosition = pcmBase + readLe32(command + 1);
        if ((command[0] & 0xF0) == 0x80) lastRead = std::max(lastRead, pcmPosition++);
        result.samples += waitOf(command);
        at += length;
    }
    result.end = at;
    const auto copySize = static_cast<std::int64_t>(kVgmClassicHeaderBytes + (at - start) + 4);
    result.pcmOutside = lastRead >= copySize;
    return result;
}

constexpr std::uint32_t kClockBits = 0x3FFFFFFF;  // the top bits are flags
// Clocks no chip runs at: libgme's time arithmetic overflows on a clock of
// hundreds of megahertz and fails an assertion (the program would abort).
constexpr std::uint32_t kMinClock = 10000, kMaxClock = 32000000;

// The clocks of the chips libgme 0.6.3 emulates: SN76489, YM2413 and
// YM2612 (whose clock before version 1.10 is the YM2413's field).
std::vector<std::size_t> clockFields(const unsigned char* header) {
    std::vector<std::size_t> fields = {kVgmSn76489Clock, kVgmYm2413Clock};
    if (readLe32(header + kVgmVersion) >= 0x110) fields.push_back(kVgmYm2612Clock);
    return fields;
}

// Playable: some chip libgme emulates, each at a clock a chip runs at.
bool clocksPlayable(const unsigned char* header, Error& error) {
    bool any = false;
    for (std::size_t field : clockFields(header)) {
        std::uint32_t clock = readLe32(header + field) & kClockBits;
        if (clock != 0 && (clock < kMinClock || clock > kMaxClock))
            return fail(error, kMciBadFormat, "the VGM's chip clock of %u Hz is none a chip runs at", clock);
        any = any || clock != 0;
    }
    return any ||
           fail(error, kMciUnsupportedContent, "the VGM's chips are none libgme emulates (SN76489, YM2413, YM2612)");
}

void putLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Our header (the file's fields up to its commands), the commands, a
// second of silence and the end.
std::vector<unsigned char> copyForLibgme(const std::vector<unsigned char>& file, std::size_t start,
                                         const Walk& walked) {
    std::vector<unsigned char> copy(kVgmClassicHeaderBytes, 0);
    std::copy_n(file.begin(), std::min(start, kVgmClassicHeaderBytes), copy.begin());
    copy.insert(copy.end(), file.begin() + static_cast<std::ptrdiff_t>(start),
                file.begin() + static_cast<std::ptrdiff_t>(walked.end));
    copy.insert(copy.end(), {kWait, kTrailingSilence & 0xFF, kTrailingSilence >> 8, kEnd});
    putLe32(copy, kVgmEofOffset, static_cast<std::uint32_t>(copy.size() - kVgmEofOffset));
    putLe32(copy, kVgmGd3Offset, 0);
    putLe32(copy, kVgmTotalSamples,
            static_cast<std::uint32_t>(std::min<std::uint64_t>(walked.samples + kTrailingSilence, 0xFFFFFFFF)));
    putLe32(copy, kVgmLoopOffset, 0);
    for (std::size_t field : clockFields(copy.data())) putLe32(copy, field, readLe32(copy.data() + field) & kClockBits);
    putLe32(copy, kVgmLoopSamples, 0);
    if (readLe32(copy.data() + kVgmVersion) >= 0x150)
        putLe32(copy, kVgmDataOffset, static_cast<std::uint32_t>(kVgmClassicHeaderBytes - kVgmDataOffset));
    return copy;
}

}  // namespace

bool planVgm(const std::vector<unsigned char>& file, VgmPlan& plan, Error& error) {
    if (!isVgmHeader(file.data(), file.size(), static_cast<std::int64_t>(file.size())))
        return fail(error, kMciBadFormat, "not a VGM header");
    if (!clocksPlayable(file.data(), error)) return false;
    const std::size_t start = vgmDataStart(file.data());
    if (file.size() - start > 0xFFFFFFF0u) return fail(error, kMciBadFormat, "the VGM is too large");
    Walk walked = walk(file, start);
    if (walked.pcmOutside) return fail(error, kMciBadFormat, "the VGM's DAC reads run outside its data");
    if (walked.samples == 0) return fail(error, kMciNoSound, "the VGM's commands take no time");
    plan.bytes = copyForLibgme(file, start, walked);
    plan.samples = walked.samples;
    plan.cut = walked.cut;
    return true;
}

}  // namespace mm::chip
