// Errors as values inside the layer: a result code and the reason a person
// can read. Plain data, so it can cross from a loaded module into the core.
#pragma once

#include <cstddef>

#include "mm/multimedia.h"

namespace mm {

struct Error {
    MciError code = kMciOk;
    char reason[512] = {};

    bool failed() const { return code != kMciOk; }
};

// Sets `error` to `code` with a printf-formatted reason (cut to fit).
// Returns false, so that a failing path can `return fail(error, ...)`.
bool fail(Error& error, MciError code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Prefixes the reason already in `error` with more context ("open x: ...").
void addContext(Error& error, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace mm
