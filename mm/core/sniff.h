// Which device plays a file is decided by its first bytes, never by its name.
#pragma once

#include <cstddef>

namespace mm {

enum class FileKind { Unknown, Wave, Voice, Midi };

// How many leading bytes sniffKind wants to see (fewer is fine for short files).
constexpr std::size_t kSniffBytes = 40;

// Wave: RIFF/RIFX/RF64/BW64 with form "WAVE", or a Sony Wave64 header.
// Voice: "Creative Voice File" followed by 0x1A.
// Midi: "MThd", or RIFF with form "RMID".
FileKind sniffKind(const unsigned char* head, std::size_t size);

const char* fileKindName(FileKind kind);

}  // namespace mm
