/*
 * Fills Error values with printf-formatted reasons, cutting any text that does not fit the fixed
 * reason buffer.
 */
#include "mm/core/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mm {

bool fail(Error& error, MciError code, const char* format, ...) {
    error.code = code;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error.reason, sizeof error.reason, format, args);
    va_end(args);
    return false;
}

void addContext(Error& error, const char* format, ...) {
    char prefix[sizeof error.reason];
    va_list args;
    va_start(args, format);
    std::vsnprintf(prefix, sizeof prefix, format, args);
    va_end(args);
    // Joined in a separate buffer large enough for both parts, because error.reason is read while
    // formatting and so cannot also be the target.
    char joined[2 * sizeof error.reason + 2];
    std::snprintf(joined, sizeof joined, "%s: %s", prefix, error.reason);
    // Cut to one byte below the reason's size, so the terminator always fits.
    std::size_t length = strnlen(joined, sizeof error.reason - 1);
    std::memcpy(error.reason, joined, length);
    error.reason[length] = '\0';
}

}  // namespace mm
