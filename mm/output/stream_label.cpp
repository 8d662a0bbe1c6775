/*
 * Names an output stream after the file it plays and picks its media role, then holds that label
 * in one function-local static until the next output opens; setNextStreamLabel must run before the
 * open that reads nextStreamLabel, or that stream gets the previous label.
 */
#include "mm/output/stream_label.h"

#include <cstring>

namespace mm {
namespace {

// The modules whose kinds are sequenced music, whatever their length.
constexpr const char* kMusicModules[] = {"velto-midi", "velto-tracker",  "velto-adlib",
                                         "velto-chip", "velto-gamemidi", "velto-sid"};

StreamLabel& labelOfNextStream() {
    static StreamLabel label;
    return label;
}

}  // namespace

StreamLabel streamLabelFor(const std::string& path, const DecoderRow& kind, std::int64_t fileSize) {
    StreamLabel label;
    std::string::size_type slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash leaves the default name.
    if (!base.empty()) label.name = base;
    bool sequenced = false;
    for (const char* module : kMusicModules) sequenced = sequenced || std::strcmp(kind.module, module) == 0;
    // A 100 KiB sampled file becomes "event"; one of 262144 bytes or more becomes "music".
    label.role = sequenced || fileSize >= kShortSoundBytes ? "music" : "event";
    return label;
}

void setNextStreamLabel(StreamLabel label) { labelOfNextStream() = std::move(label); }

const StreamLabel& nextStreamLabel() { return labelOfNextStream(); }

}  // namespace mm
