#include "mm/output/select.h"

#include <cstring>
#include <string_view>

#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"
#include "mm/output/null_output.h"

namespace mm {
namespace {

struct BackendRow {
    const char* name;
    const char* module;  // nullptr for a backend built into the layer
    bool needsArgument;
};

// In order of preference for "auto"; only the first two take part in it.
constexpr BackendRow kBackends[] = {
    {"pulse", "velto-pulse", false},
    {"alsa", "velto-alsa", false},
    {"wav", "velto-wavfile", true},
    {"null", nullptr, false},
};
constexpr int kAutoBackends = 2;

const BackendRow* findBackend(std::string_view name) {
    for (const auto& row : kBackends)
        if (name == row.name) return &row;
    return nullptr;
}

std::unique_ptr<Output> openOne(const BackendRow& row, const OutputChoice& choice, StreamFormat format, Error& error) {
    OutputRequest request;
    request.format = format;
    request.argument = choice.argument.c_str();
    if (row.module == nullptr) return openNullOutput(request, error);
    auto open = reinterpret_cast<OpenOutputFunction>(moduleSymbol(row.module, VELTO_OPEN_OUTPUT_SYMBOL, error));
    if (open == nullptr) return nullptr;
    return std::unique_ptr<Output>(open(request, error));
}

}  // namespace

bool parseOutputSetting(const char* setting, std::vector<OutputChoice>& choices, Error& error) {
    choices.clear();
    std::string_view text = setting == nullptr ? "" : setting;
    if (text.empty() || text == "auto") {
        for (int i = 0; i < kAutoBackends; ++i) choices.push_back({kBackends[i].name, ""});
        return true;
    }
    std::size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    std::string_view argument = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    const BackendRow* row = findBackend(name);
    if (row == nullptr)
        return fail(error, kMciNoAudioOutput, "VELTO_OUTPUT=%s: no such output (auto, pulse, alsa, wav:PATH, null)",
                    setting);
    if (row->needsArgument && argument.empty())
        return fail(error, kMciNoAudioOutput, "VELTO_OUTPUT=%s: %s needs a path after the colon", setting, row->name);
    if (name == "pulse" && colon != std::string_view::npos)
        return fail(error, kMciNoAudioOutput, "VELTO_OUTPUT=%s: pulse takes no argument", setting);
    choices.push_back({std::string(name), std::string(argument)});
    return true;
}

std::unique_ptr<Output> openConfiguredOutput(const std::string& setting, StreamFormat format, Error& error) {
    std::vector<OutputChoice> choices;
    if (!parseOutputSetting(setting.c_str(), choices, error)) return nullptr;
    // Each backend's reason starts with its own name and is traced once: in
    // the result of a failed command, or beside the backend that opened.
    std::string reasons;
    MciError lastCode = kMciNoAudioOutput;
    for (const OutputChoice& choice : choices) {
        Error attempt;
        auto output = openOne(*findBackend(choice.backend), choice, format, attempt);
        if (output) {
            trace("output: %s (%d Hz, %d channels)%s%s", choice.backend.c_str(), format.sampleRate, format.channels,
                  reasons.empty() ? "" : " after ", reasons.c_str());
            return output;
        }
        // A server that is there but does not answer would only be reached
        // again through ALSA's default device: one wait for it is enough.
        if (attempt.code == kMciOutputTimeout) {
            error = attempt;
            return nullptr;
        }
        reasons += (reasons.empty() ? "" : "; ") + std::string(attempt.reason);
        lastCode = attempt.code;
    }
    // With several backends tried, "no output" is the honest summary.
    fail(error, choices.size() > 1 ? kMciNoAudioOutput : lastCode, "%s", reasons.c_str());
    return nullptr;
}

}  // namespace mm
