// A VGM file made ready for libgme 0.6.3, which has faults we must not let a
// file reach: it follows a loop that holds no wait for ever (a hang), and
// its DAC reads (0x8n after an 0xE0 seek) are not bounded by the file (a
// seek 2 GiB away crashes it). So we walk the commands ourselves, as libgme
// reads them, and hand it a copy of our own: the header with no loop and
// the commands at 0x40, then a second of silence before the end command,
// so that libgme never ends the track before we do. The length played is
// the sum of the waits up to the end command: the file once through, never
// its loop again, whatever its header's total claims.
//
//   command         bytes          what it does (the ones libgme plays)
//   4F dd, 50 dd    2              SN76489 stereo, write
//   51..53 aa dd    3              YM2413, YM2612 port 0 and 1
//   61 nn nn        3              wait n samples (1/44100 s)
//   62, 63          1              wait 735 (a 60 Hz frame), 882 (50 Hz)
//   66              1              end
//   67 66 tt ss*4   7 + size       data block; type 0 holds the YM2612's PCM
//   7n              1              wait n + 1
//   8n              1              YM2612 DAC from PCM, then wait n
//   E0 oo*4         5              seek in the PCM
//   others          by range       3x 4x: 2, 5x Ax Bx: 3, Cx Dx: 4, Ex Fx: 5, rest 1
#pragma once

#include <cstdint>
#include <vector>

#include "mm/core/error.h"

namespace mm::chip {

// What the command walk found and what libgme gets.
struct VgmPlan {
    std::vector<unsigned char> bytes;  // the copy for libgme
    std::uint64_t samples = 0;         // the length once through, at 44100 Hz
    bool cut = false;                  // the commands end without an end command
};

// The rate of every VGM's waits.
constexpr int kVgmRate = 44100;

// Walks `file` (a whole VGM) and fills `plan`. Returns false with `error`
// set: kMciBadFormat for a header or data libgme would misread (DAC reads
// outside the file), kMciUnsupportedContent when none of its chips is one
// libgme emulates, kMciNoSound when its commands take no time.
bool planVgm(const std::vector<unsigned char>& file, VgmPlan& plan, Error& error);

}  // namespace mm::chip
