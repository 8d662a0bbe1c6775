#include "mm/output/select.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"
#include "mm/output/null_output.h"
#include "mm/output/stream_label.h"

namespace mm {
namespace {

// What follows a backend's name and a colon in the setting.
enum class Argument { kNone, kOptional, kRequired };

struct BackendRow {
    const char* name;
    const char* module;  // nullptr for a backend built into the layer
    Argument argument;
    bool automatic;     // tried by "auto", in the table's order
    int maxSampleRate;  // the fastest rate its sound system takes
};

// In order of preference for "auto". PulseAudio refuses rates above
// PA_RATE_MAX (384 kHz); the conversion stage converts to it.
constexpr BackendRow kBackends[] = {
    {"pulse", "velto-pulse", Argument::kNone, true, 384000},
    {"alsa", "velto-alsa", Argument::kOptional, true, kMaxSampleRate},
    {"wav", "velto-wavfile", Argument::kRequired, false, kMaxSampleRate},
    {"null", nullptr, Argument::kOptional, false, kMaxSampleRate},
};

const BackendRow* findBackend(std::string_view name) {
    for (const auto& row : kBackends)
        if (name == row.name) return &row;
    return nullptr;
}

std::unique_ptr<Output> openOne(const BackendRow& row, const OutputChoice& choice, StreamFormat format, Error& error) {
    OutputRequest request;
    request.format = format;
    request.argument = choice.argument.c_str();
    request.streamName = nextStreamLabel().name.c_str();
    request.mediaRole = nextStreamLabel().role;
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
        for (const auto& row : kBackends)
            if (row.automatic) choices.push_back({row.name, ""});
        return true;
    }
    std::size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    std::string_view argument = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    const BackendRow* row = findBackend(name);
    if (row == nullptr)
        return fail(error, kMciNoAudioOutput, "VELTO_OUTPUT=%s: no such output (auto, pulse, alsa, wav:PATH, null)",
                    setting);
    if (row->argument == Argument::kRequired && argument.empty())
        return fail(error, kMciNoAudioOutput, "VELTO_OUTPUT=%s: %s needs a path after the colon", setting, row->name);
    if (row->argument == Argument::kNone && colon != std::string_view::npos)
        return fail(error, kMciNoAudioOutput, "VELTO_OUTPUT=%s: %s takes no argument", setting, row->name);
    choices.push_back({std::string(name), std::string(argument)});
    return true;
}

std::unique_ptr<Output> openConfiguredOutput(StreamFormat& format, Error& error) {
    std::vector<OutputChoice> choices;
    if (!parseOutputSetting(std::getenv("VELTO_OUTPUT"), choices, error)) return nullptr;
    // Each backend's reason starts with its own name and is traced once: in
    // the result of a failed command, or beside the backend that opened.
    std::string reasons;
    MciError lastCode = kMciNoAudioOutput;
    for (const OutputChoice& choice : choices) {
        Error attempt;
        const BackendRow& row = *findBackend(choice.backend);
        StreamFormat taken = format;
        taken.sampleRate = std::min(format.sampleRate, row.maxSampleRate);
        auto output = openOne(row, choice, taken, attempt);
        if (output) {
            trace("output: %s (%d Hz, %d channels)%s%s", row.name, taken.sampleRate, taken.channels,
                  reasons.empty() ? "" : " after ", reasons.c_str());
            if (taken.sampleRate != format.sampleRate)
                trace("%s takes at most %d Hz: converting %d Hz to %d Hz", row.name, taken.sampleRate,
                      format.sampleRate, taken.sampleRate);
            format = taken;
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
