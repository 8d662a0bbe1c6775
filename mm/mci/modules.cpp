/*
 * Finds a module's shared object relative to the running executable and returns a symbol from it.
 * programDirectory reads /proc/self/exe once, and the result is kept in a function-local static.
 * moduleSymbol tries two paths in turn, collecting dlerror texts so that a total miss can say why
 * each path failed. No handle is ever closed, so a returned address stays valid.
 */
#include "mm/mci/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace mm {
namespace {

std::string programDirectory() {
    char path[PATH_MAX];
    // One byte is held back for the terminator, since readlink does not write one.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    // Cutting at the last slash turns /usr/bin/prog into /usr/bin.
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return {};
    *slash = '\0';
    return path;
}

}  // namespace

void* moduleSymbol(const char* name, const char* symbol, Error& error) {
    static const std::string directory = programDirectory();
    if (directory.empty()) {
        fail(error, kMciModuleMissing, "cannot find the program's own directory to load %s", name);
        return nullptr;
    }
    const std::string candidates[] = {
        directory + "/" VELTO_MODULE_RELATIVE_DIR "/" + name + ".so",
        directory + "/" + name + ".so",
    };
    std::string reasons;
    for (const std::string& path : candidates) {
        // RTLD_NOLOAD first: a module loaded before is found again without a search.
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        // The real load is tried only for a file that exists; otherwise the reason recorded is the
        // one left by the RTLD_NOLOAD probe.
        if (handle == nullptr && access(path.c_str(), F_OK) == 0)
            handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            if (why != nullptr) reasons += std::string(reasons.empty() ? "" : "; ") + why;
            continue;
        }
        void* address = dlsym(handle, symbol);
        if (address != nullptr) return address;
        // A module found without the symbol ends the search; the second path is not tried.
        fail(error, kMciModuleMissing, "module %s has no %s", path.c_str(), symbol);
        return nullptr;
    }
    fail(error, kMciModuleMissing, "module %s not found beside the program or in its " VELTO_MODULE_RELATIVE_DIR "%s%s", name,
         reasons.empty() ? "" : ": ", reasons.c_str());
    return nullptr;
}

}  // namespace mm
