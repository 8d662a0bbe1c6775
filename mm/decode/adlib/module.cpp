#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mm/core/module_abi.h"
#include "mm/core/trace.h"
#include "mm/decode/adlib/adlib_decoder.h"

VELTO_DECODER_MODULE(mm::openAdlibDecoder)

// libadplug's log. The library calls these through its symbol table, so
// the module's own definitions take the calls: the log goes to the trace
// only, and never to a file. They must stay in this file, which is linked
// into the module as an object and not hidden like the decoder's archive.
VELTO_MODULE_EXPORT void AdPlug_LogWrite(const char* format, ...) {
    if (!mm::traceEnabled()) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::size_t length = std::strlen(line);
    while (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length > 0) mm::trace("libadplug: %s", line);
}

VELTO_MODULE_EXPORT void AdPlug_LogFile(const char*) {}
