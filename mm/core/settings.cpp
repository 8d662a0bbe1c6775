/*
 * Reads the layer's settings from the environment into a static that is filled on the first call.
 * An unset variable reads as an empty string, and the trace level is applied as the settings are
 * read.
 */
#include "mm/core/settings.h"

#include <cstdlib>
#include <cstring>

namespace mm {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

}  // namespace

TraceLevel parseTraceLevel(const char* value) {
    if (value == nullptr) return TraceLevel::kOff;
    if (std::strcmp(value, "1") == 0) return TraceLevel::kOwn;
    if (std::strcmp(value, "2") == 0) return TraceLevel::kLibraryDetail;
    return TraceLevel::kOff;
}

const Settings& layerSettings() {
    // The lambda runs only once, so environment changes made after the first call are never seen.
    static const Settings settings = [] {
        Settings read;
        read.output = variable("VELTO_OUTPUT");
        read.soundFont = variable("VELTO_SOUNDFONT");
        read.trace = parseTraceLevel(std::getenv("VELTO_TRACE"));
        setTraceLevel(read.trace);
        return read;
    }();
    return settings;
}

}  // namespace mm
