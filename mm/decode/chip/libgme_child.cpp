#include "mm/decode/chip/libgme_child.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mm/decode/chip/chip_decoder.h"

namespace mm::chip {
namespace {

struct EmuDeleter {
    void operator()(Music_Emu* emu) const { gme_delete(emu); }
};
using Emu = std::unique_ptr<Music_Emu, EmuDeleter>;

// The length the track states, in frames at `rate`: libgme's length, else
// its intro and one loop; none (0) when it states neither.
std::uint64_t statedFrames(Music_Emu* emu, int track, int rate) {
    gme_info_t* info = nullptr;
    if (gme_track_info(emu, &info, track) != nullptr || info == nullptr) return 0;
    std::int64_t ms = info->length > 0 ? info->length : 0;
    if (ms == 0 && (info->intro_length > 0 || info->loop_length > 0))
        ms = std::max(info->intro_length, 0) + std::max(info->loop_length, 0);
    gme_free_info(info);
    return static_cast<std::uint64_t>(ms) * static_cast<std::uint64_t>(rate) / 1000;
}

Emu refuse(Error& error, MciError code, const char* reason, const char* detail = "") {
    fail(error, code, "%s%s", reason, detail);
    return nullptr;
}

// Loads the tune and starts its track, filling in `started`.
Emu startTrack(const Tune& tune, Started& started, Error& error) {
    Emu emu(gme_new_emu(tune.type, tune.rate));
    if (!emu) return refuse(error, kMciOutOfMemory, "libgme could not make its emulator");
    // We end the track ourselves, at the length we found.
    gme_set_autoload_playback_limit(emu.get(), 0);
    if (gme_err_t failure = gme_load_data(emu.get(), tune.bytes.data(), static_cast<long>(tune.bytes.size())))
        return refuse(error, kMciBadFormat, "libgme refuses the file: ", failure);
    started.tracks = gme_track_count(emu.get());
    if (started.tracks < 1) return refuse(error, kMciNoSound, "the file holds no track");
    started.track = std::clamp(tune.track, 0, started.tracks - 1);
    started.frames = tune.frames > 0 ? tune.frames : statedFrames(emu.get(), started.track, tune.rate);
    // A stated length is honoured to the frame: no silence skipped at the
    // start, none taken for the end. Without one, the tune may end where it
    // falls silent, as chip players end it.
    const bool stated = started.frames > 0;
    gme_ignore_silence(emu.get(), stated ? 1 : 0);
    if (!stated) {
        started.frames = static_cast<std::uint64_t>(kChipDefaultSeconds) * static_cast<std::uint64_t>(tune.rate);
        started.fadeFrames = static_cast<std::uint64_t>(kChipFadeSeconds) * static_cast<std::uint64_t>(tune.rate);
    }
    if (gme_err_t failure = gme_start_track(emu.get(), started.track))
        return refuse(error, kMciBadFormat, "libgme cannot start the track: ", failure);
    return emu;
}

bool sendRefusal(ChildSender& parent, const Error& error) { return parent.send(kRefused, &error, sizeof error); }

}  // namespace

int playTuneInChild(const Tune& tune, ChildSender& parent) {
    ChildSender::allowProcessorTime(kStepProcessorSeconds);
    Error error;
    Started started;
    Emu emu = startTrack(tune, started, error);
    if (!emu) return sendRefusal(parent, error) ? 0 : 1;
    if (!parent.send(kStarted, &started, sizeof started)) return 1;
    std::vector<short> block(kRenderFrames * kChipChannels);
    for (std::uint64_t position = 0; position < started.frames;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kRenderFrames, started.frames - position));
        ChildSender::allowProcessorTime(kStepProcessorSeconds);
        if (gme_err_t failure = gme_play(emu.get(), static_cast<int>(count * kChipChannels), block.data())) {
            fail(error, kMciReadFailed, "libgme: %s", failure);
            return sendRefusal(parent, error) ? 0 : 1;
        }
        if (!parent.send(kFrames, block.data(), count * kChipChannels * sizeof(short))) return 1;
        position += count;
        if (const char* warning = gme_warning(emu.get()))
            if (!parent.send(kWarning, warning, strnlen(warning, 400))) return 1;
        // libgme ends a track on its own when the tune falls silent (only
        // where no length is stated) or its program stops.
        if (gme_track_ended(emu.get())) return 0;
    }
    return 0;
}

}  // namespace mm::chip
