// Loading the layer's device modules (see mm/core/module_abi.h).
#pragma once

#include "mm/core/error.h"

namespace mm {

// Returns the address of `symbol` in the module called `name` ("velto-pulse"
// for velto-pulse.so), loading the module on first use; nullptr with `error`
// set to kMciModuleMissing when it cannot. Modules stay loaded until the
// process ends.
//
// Modules come from one folder only, chosen once: beside the running
// program when the program stands in a build tree (its own modules are
// there), else the installed module folder relative to it. Never from a
// path taken from the environment, and never from a folder merely near a
// build tree.
void* moduleSymbol(const char* name, const char* symbol, Error& error);

}  // namespace mm
