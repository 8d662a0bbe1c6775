// The converter of each kind, for convert.cpp; each fills `song` with the
// messages it reads and says in `result` how its reading ended. False with
// `error` set for a file whose structure holds no music to read.
#pragma once

#include <cstddef>

#include "mm/core/error.h"
#include "mm/decode/gamemidi/convert.h"
#include "mm/decode/gamemidi/sequence.h"

namespace mm::gamemidi {

struct ReadResult {
    bool truncated = false;
    bool broken = false;
};

bool convertMus(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error);
bool convertXmi(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error);
// The tick rate an HMP file counts in, from its header.
std::uint32_t hmpTicksPerSecond(const unsigned char* data, std::size_t size);
bool convertHmp(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error);
// The tick rate an HMI file counts in, from its header.
std::uint32_t hmiTicksPerSecond(const unsigned char* data, std::size_t size);
bool convertHmi(const unsigned char* data, std::size_t size, Sequence& song, ReadResult& result, Error& error);

}  // namespace mm::gamemidi
