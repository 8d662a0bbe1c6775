// Loading the layer's device modules (see mm/core/module_abi.h).
#pragma once

#include <string>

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
//
// A module that is not there at all names, in the reason, the package that
// installs it: on a machine without that package, its kind is refused.
void* moduleSymbol(const char* name, const char* symbol, Error& error);

// The Debian package that installs the module called `name` (written by the
// build from each module's SHIPPED_IN, see cmake/velto.cmake); "velto" for
// a name it does not know.
const char* modulePackage(const char* name);

// The folder modules are loaded from, chosen as told above; empty when the
// program's own folder cannot be found.
const std::string& moduleDirectory();

}  // namespace mm
