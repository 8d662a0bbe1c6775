// Loading the layer's device modules (see mm/core/module_abi.h).
#pragma once

#include "mm/core/error.h"

namespace mm {

// Returns the address of `symbol` in the module called `name` ("velto-wav"
// for velto-wav.so), loading the module on first use; nullptr with `error`
// set to kMciModuleMissing when it cannot. Modules are looked for beside the
// running program (a build tree) and in the
// installed module folder relative to it, never on a path taken from the
// environment, and stay loaded until the process ends.
void* moduleSymbol(const char* name, const char* symbol, Error& error);

}  // namespace mm
