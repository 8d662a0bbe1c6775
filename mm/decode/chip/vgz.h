// A gzip-compressed VGM (VGZ), inflated with zlib before libgme sees it,
// never more than the VGM's own header says it holds: a small file that
// would inflate to gigabytes (a gzip bomb) stops there.
#pragma once

#include <cstdint>
#include <vector>

#include "mm/core/error.h"

namespace mm::chip {

// The largest VGM we read, inflated or not. The largest sets of the chips
// libgme plays (Mega Drive logs with sampled drums) hold a few megabytes.
constexpr std::int64_t kMaxVgmBytes = 32 << 20;

// Replaces the gzip file `bytes` with the VGM it holds: inflated up to the
// size its header states (at most kMaxVgmBytes). Returns false with `error`
// set: kMciUnsupportedContent when it is no VGM, kMciBadFormat when the
// VGM's header states more than kMaxVgmBytes, kMciOutOfMemory when zlib
// cannot start. A stream broken or cut after the header keeps what came out.
bool inflateVgz(std::vector<unsigned char>& bytes, Error& error);

}  // namespace mm::chip
