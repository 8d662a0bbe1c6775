/*
 * Turns the comma-separated options in request.argument into fault flags on a NullOutput, which
 * then counts the frames it accepts and fails write or drain on demand. An unknown option or
 * fail-open ends parsing at once, returning nullptr with the error set.
 */
#include "mm/output/null_output.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mm/core/trace.h"

namespace mm {
namespace {

class NullOutput final : public Output {
public:
    bool failDrain = false;
    bool stall = false;
    std::uint64_t failWriteAfter = UINT64_MAX;

    bool write(const float*, std::size_t count, Error& error) override {
        // Stall is checked first, so it wins over fail-write-after.
        if (stall) return fail(error, kMciOutputTimeout, "null output: stalled (injected)");
        // The frames already taken plus this block are compared with the limit: with
        // fail-write-after=1000, 900 frames taken and 200 more fail, and the failing block is not
        // counted.
        if (written_ + count > failWriteAfter)
            return fail(error, kMciOutputFailed, "null output: write failed after %llu frames (injected)",
                        static_cast<unsigned long long>(written_));
        written_ += count;
        return true;
    }

    bool drain(Error& error) override {
        if (stall) return fail(error, kMciOutputTimeout, "null output: stalled in drain (injected)");
        if (failDrain) return fail(error, kMciOutputFailed, "null output: drain failed (injected)");
        trace("null output: drained after %llu frames", static_cast<unsigned long long>(written_));
        return true;
    }

private:
    std::uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<Output> openNullOutput(const OutputRequest& request, Error& error) {
    auto output = std::make_unique<NullOutput>();
    std::string_view options = request.argument;
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        std::string_view option = options.substr(0, comma);
        // With no comma left, this option is the last one and the emptied view ends the loop.
        options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
        constexpr std::string_view kFailWriteAfter = "fail-write-after=";
        if (option == "fail-open") {
            fail(error, kMciNoAudioOutput, "null output: open failed (injected)");
            return nullptr;
        } else if (option == "fail-drain") {
            output->failDrain = true;
        } else if (option == "stall") {
            output->stall = true;
        } else if (option.substr(0, kFailWriteAfter.size()) == kFailWriteAfter) {
            std::string number(option.substr(kFailWriteAfter.size()));
            // Without digits, strtoull gives 0, so any write of at least one frame fails.
            output->failWriteAfter = std::strtoull(number.c_str(), nullptr, 10);
        } else if (!option.empty()) {
            fail(error, kMciNoAudioOutput, "null output: unknown option '%.*s'", static_cast<int>(option.size()),
                 option.data());
            return nullptr;
        }
    }
    return output;
}

}  // namespace mm
