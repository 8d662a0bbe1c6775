#include "mm/output/early_output.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"
#include "mm/output/select.h"

namespace mm {
namespace {

// The one backend whose connection is worth starting early: the others open
// a device or a file, at once.
constexpr const char* kEarlyBackend = "pulse";
constexpr const char* kEarlyModule = "velto-pulse";

PrepareOutputFunction prepareFunction(const char* module) {
    Error ignored;  // the open that follows meets the same failure and reports it
    return reinterpret_cast<PrepareOutputFunction>(moduleSymbol(module, VELTO_PREPARE_OUTPUT_SYMBOL, ignored));
}

}  // namespace

EarlyOutputStart::EarlyOutputStart() {
    if (traceShows(LibraryLevel::kDebug)) return;
    std::vector<OutputChoice> choices;
    Error ignored;
    if (!parseOutputSetting(std::getenv("VELTO_OUTPUT"), choices, ignored) || choices.empty() ||
        choices.front().backend != kEarlyBackend)
        return;
    try {
        thread_ = std::thread([] {
            if (PrepareOutputFunction prepare = prepareFunction(kEarlyModule)) {
                OutputRequest request;
                prepare(&request);
            }
        });
        module_ = kEarlyModule;
    } catch (const std::system_error&) {
        // No thread: the output connects when it opens, as it would anyway.
    }
}

EarlyOutputStart::~EarlyOutputStart() {
    if (module_ == nullptr) return;
    thread_.join();
    if (kept_) return;
    if (PrepareOutputFunction prepare = prepareFunction(module_)) prepare(nullptr);
}

}  // namespace mm
