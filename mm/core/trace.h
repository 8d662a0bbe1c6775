// The layer's diagnostics. Silent unless VELTO_TRACE=1 is set; then each
// line goes to standard error, prefixed "velto: ".
#pragma once

namespace mm {

bool traceEnabled();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mm
