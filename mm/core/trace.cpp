/*
 * Writes the layer's diagnostic lines to standard error, gated by a level read once from
 * VELTO_TRACE. Our own lines enter through trace(); library messages enter through traceLibrary or
 * traceLibraryV, which first filter by the library's level. At level 1 every line passes a shared
 * repeat limit, keyed by source. writeLine then formats the whole line into one string and writes
 * it in a single call. traceStart writes the version and the module folder once.
 */
#include "mm/core/trace.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "mm/core/module_loader.h"

namespace mm {
namespace {

constexpr std::string_view kPrefix = "velto: ";

const char* levelName(LibraryLevel level) {
    switch (level) {
        case LibraryLevel::kError:
            return "error";
        case LibraryLevel::kWarning:
            return "warning";
        case LibraryLevel::kInfo:
            return "info";
        case LibraryLevel::kDebug:
            return "debug";
    }
    return "?";
}

// Counts the lines of each source at level 1. A source is a format string's
// address or a library and level; a file has few of them, so a small table
// searched in order is enough. Sources beyond it are not cut.
class RepeatLimit {
public:
    enum Verdict { kShow, kShowNotice, kDrop };

    Verdict count(const void* source, LibraryLevel level) {
        std::lock_guard<std::mutex> lock(mutex_);
        Row* row = find(source, level);
        // Once the table is full, a new source is shown without being counted.
        if (row == nullptr) return kShow;
        ++row->lines;
        if (row->lines <= kTraceRepeatsShown) return kShow;
        return row->lines == kTraceRepeatsShown + 1 ? kShowNotice : kDrop;
    }

private:
    struct Row {
        const void* source;
        LibraryLevel level;
        long lines;
    };
    // Sources are matched by pointer, not by text, together with the level, and searched in the
    // order they were added.
    Row* find(const void* source, LibraryLevel level) {
        for (int i = 0; i < used_; ++i)
            if (rows_[i].source == source && rows_[i].level == level) return &rows_[i];
        if (used_ == kRows) return nullptr;
        rows_[used_] = {source, level, 0};
        return &rows_[used_++];
    }
    static constexpr int kRows = 128;
    std::mutex mutex_;
    Row rows_[kRows]{};
    int used_ = 0;
};

RepeatLimit& repeatLimit() {
    static RepeatLimit limit;
    return limit;
}

// The whole line is built first and written with one call, so that lines
// stay whole when several writers share standard error; a command string is
// logged in full, however long.
void writeLine(std::string_view head, const char* format, va_list args) {
    std::string line(kPrefix);
    line += head;
    va_list copy;
    va_copy(copy, args);
    // A null buffer makes vsnprintf return only the length. It works on a copy because formatting
    // consumes the va_list.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative length is a formatting error; the line is dropped without writing anything.
    if (length < 0) return;
    std::size_t start = line.size();
    // The extra byte holds the NUL that vsnprintf writes; pop_back removes it again.
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, args);
    line.pop_back();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // Trailing newlines are stripped and exactly one is added, so "msg\n\n" is written as "msg\n".
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void writeLine(std::string_view head, const char* format, ...) __attribute__((format(printf, 2, 3)));
void writeLine(std::string_view head, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(head, format, args);
    va_end(args);
}

// False when the line is to be left out; writes the one notice when a source
// has just reached its limit.
bool passesRepeatLimit(const void* source, LibraryLevel level, std::string_view what) {
    // Level 2 shows every line and never counts it.
    if (traceLevel() == TraceLevel::kLibraryDetail) return true;
    switch (repeatLimit().count(source, level)) {
        case RepeatLimit::kShow:
            return true;
        case RepeatLimit::kShowNotice:
            // For a library source, `what` is "LIBRARY LEVEL" followed by a space. For our own
            // lines it is empty, which leaves no doubled space.
            writeLine("", "(further %.*s%slines like the last are left out; VELTO_TRACE=2 shows them all)",
                      static_cast<int>(what.size()), what.data(), what.empty() ? "" : " ");
            return false;
        case RepeatLimit::kDrop:
            return false;
    }
    return false;
}

}  // namespace

TraceLevel traceLevel() {
    // The environment is read once, at the first call; later changes have no effect.
    static const TraceLevel level = [] {
        const char* value = std::getenv("VELTO_TRACE");
        if (value == nullptr) return TraceLevel::kOff;
        if (std::strcmp(value, "1") == 0) return TraceLevel::kOwn;
        if (std::strcmp(value, "2") == 0) return TraceLevel::kLibraryDetail;
        return TraceLevel::kOff;
    }();
    return level;
}

bool traceEnabled() { return traceLevel() != TraceLevel::kOff; }

void trace(const char* format, ...) {
    // Our own lines are keyed by the address of their format string, with a fixed level. Each call
    // site therefore counts separately.
    if (!traceEnabled() || !passesRepeatLimit(format, LibraryLevel::kError, "")) return;
    va_list args;
    va_start(args, format);
    writeLine("", format, args);
    va_end(args);
}

void traceStart() {
    static bool started = false;
    // The flag makes this a one-time write; while tracing is off, nothing is written and the flag
    // stays unset.
    if (started || !traceEnabled()) return;
    started = true;
    const std::string& folder = moduleDirectory();
    char resolved[PATH_MAX];
    const char* shown = folder.empty() ? "(not found)" : folder.c_str();
    // realpath turns the folder into an absolute path with links resolved. If that fails, the
    // folder is shown as found.
    if (!folder.empty() && realpath(folder.c_str(), resolved) != nullptr) shown = resolved;
    trace("velto %s, modules from %s", VELTO_VERSION, shown);
}

bool traceShows(LibraryLevel level) {
    // At level 1 only errors and warnings from libraries are shown; info and debug messages need
    // level 2.
    switch (traceLevel()) {
        case TraceLevel::kOff:
            return false;
        case TraceLevel::kOwn:
            return level == LibraryLevel::kError || level == LibraryLevel::kWarning;
        case TraceLevel::kLibraryDetail:
            return true;
    }
    return false;
}

void traceLibraryV(const char* library, LibraryLevel level, const char* format, va_list args) {
    if (!traceShows(level)) return;
    // The same text both ends the notice and heads the line, while the repeat count is keyed by
    // the library pointer and the level.
    std::string source = std::string(library) + " " + levelName(level);
    if (!passesRepeatLimit(library, level, source)) return;
    writeLine(source + ": ", format, args);
}

void traceLibrary(const char* library, LibraryLevel level, const char* message) {
    if (!traceShows(level)) return;
    std::string source = std::string(library) + " " + levelName(level);
    if (!passesRepeatLimit(library, level, source)) return;
    // The message is passed as an argument to "%s", so any % sign inside it is printed as is and
    // not read as a format.
    writeLine(source + ": ", "%s", message);
}

}  // namespace mm
