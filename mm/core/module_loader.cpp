/*
 * Finds, once, the folder that modules load from, and resolves a named symbol in a named module
 * there. The folder comes from the running program's own path. If a marker file that the build
 * writes lies beside the program, the folder is the program's own. Otherwise it is a fixed
 * relative folder under it. moduleSymbol builds "FOLDER/NAME.so", reuses the handle of a module
 * already loaded or loads it and times the load, and reports each failure as kMciModuleMissing. A
 * file that is absent is reported apart from one that fails to load.
 */
#include "mm/core/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>

#include "mm/core/trace.h"

namespace mm {
namespace {

// The build writes this file beside the program; an installed program has
// no such file beside it.
constexpr const char* kBuildTreeMarker = "/" VELTO_BUILD_TREE_MARKER;

// readlink does not end the path with a NUL, so one byte is kept back for it. The last component
// is then cut off: a program at /usr/bin/velto gives /usr/bin. The result is empty when the link
// cannot be read or holds no slash.
std::string programDirectory() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return {};
    *slash = '\0';
    return path;
}

std::string findModuleDirectory() {
    std::string program = programDirectory();
    if (program.empty()) return {};
    // The marker beside the program means a build tree, whose modules sit next to the program
    // itself.
    if (access((program + kBuildTreeMarker).c_str(), F_OK) == 0) return program;
    return program + "/" VELTO_MODULE_RELATIVE_DIR;
}

}  // namespace

const std::string& moduleDirectory() {
    // A function-local static is initialised once, so the folder is fixed at the first call and
    // later changes on disk are not seen.
    static const std::string directory = findModuleDirectory();
    return directory;
}

void* moduleSymbol(const char* name, const char* symbol, Error& error) {
    const std::string& directory = moduleDirectory();
    if (directory.empty()) {
        fail(error, kMciModuleMissing, "cannot find the program's own folder to load %s", name);
        return nullptr;
    }
    std::string path = directory + "/" + name + ".so";
    // RTLD_NOLOAD first: a module loaded before is found again without a search.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    // A handle that is still null here means the module was not yet loaded in this process, so it
    // is loaded for real.
    if (handle == nullptr) {
        // Loading a module and its libraries is a good part of a start: timed.
        const auto start = std::chrono::steady_clock::now();
        handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle != nullptr)
            trace("module %s loaded in %.1f ms", name,
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Telling the cases apart: if the file is absent, the module is not installed. If the file is
    // present, the load itself failed, and dlerror holds the loader's reason.
    if (handle == nullptr && access(path.c_str(), F_OK) != 0) {
        fail(error, kMciModuleMissing, "module %s is not installed: it comes with the package %s", name,
             modulePackage(name));
        return nullptr;
    }
    if (handle == nullptr) {
        const char* why = dlerror();
        fail(error, kMciModuleMissing, "module %s: %s", name, why != nullptr ? why : "cannot be loaded");
        return nullptr;
    }
    // The handle is never closed, which keeps the module loaded until the process ends.
    void* address = dlsym(handle, symbol);
    if (address == nullptr) fail(error, kMciModuleMissing, "module %s has no %s", path.c_str(), symbol);
    return address;
}

}  // namespace mm
