#include "mm/core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mm {

bool traceEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("VELTO_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void trace(const char* format, ...) {
    if (!traceEnabled()) return;
    // The whole line is built first and written with one call, so that lines
    // stay whole when several writers share standard error; a command string
    // is logged in full, however long.
    static const char kPrefix[] = "velto: ";
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length >= 0) {
        std::string line(kPrefix);
        line.resize(sizeof kPrefix - 1 + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data() + sizeof kPrefix - 1, static_cast<std::size_t>(length) + 1, format, args);
        line.back() = '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    va_end(args);
}

}  // namespace mm
