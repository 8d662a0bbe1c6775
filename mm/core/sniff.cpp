/*
 * Tells a file's kind from its first bytes by matching fixed signatures at fixed offsets. Each
 * match first checks that the head is long enough, so a short or empty head simply fails to match
 * and ends as Unknown. fileKindName gives each kind a name for messages.
 */
#include "mm/core/sniff.h"

#include <cstring>

namespace mm {
namespace {

// The length test comes before memcmp, so memcmp never reads past the head's size.
bool startsWith(const unsigned char* head, std::size_t size, std::size_t offset, const void* magic,
                std::size_t length) {
    return size >= offset + length && std::memcmp(head + offset, magic, length) == 0;
}

// Wave64 opens with the GUID of its "riff" chunk, then a size, then the
// GUID of "wave".
constexpr unsigned char kWave64Riff[16] = {'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kWave64Wave[16] = {'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11,
                                           0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

}  // namespace

FileKind sniffKind(const unsigned char* head, std::size_t size) {
    // Four magic words share one layout: the form name sits at byte 8, after a 4-byte size.
    bool riffLike = startsWith(head, size, 0, "RIFF", 4) || startsWith(head, size, 0, "RIFX", 4) ||
                    startsWith(head, size, 0, "RF64", 4) || startsWith(head, size, 0, "BW64", 4);
    if (riffLike && startsWith(head, size, 8, "WAVE", 4)) return FileKind::Wave;
    // Wave64 needs 40 bytes: a 16-byte chunk id, an 8-byte size, then a second 16-byte id at
    // offset 24. That is why kSniffBytes is 40.
    if (startsWith(head, size, 0, kWave64Riff, 16) && startsWith(head, size, 24, kWave64Wave, 16))
        return FileKind::Wave;
    // Twenty bytes: the 19 characters of the text and then the 0x1A byte.
    if (startsWith(head, size, 0, "Creative Voice File\x1A", 20)) return FileKind::Voice;
    if (startsWith(head, size, 0, "MThd", 4)) return FileKind::Midi;
    // A RIFF file with form RMID fails the WAVE test above and reaches this one.
    if (startsWith(head, size, 0, "RIFF", 4) && startsWith(head, size, 8, "RMID", 4)) return FileKind::Midi;
    return FileKind::Unknown;
}

const char* fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::Wave: return "wave audio";
        case FileKind::Voice: return "Creative voice";
        case FileKind::Midi: return "MIDI sequence";
        case FileKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace mm
