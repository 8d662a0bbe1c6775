#include "mm/decode/midi/midi_decoder.h"

#include <fluidsynth.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "mm/core/address_space.h"
#include "mm/core/trace.h"
#include "mm/decode/midi/midi_file.h"

namespace mm {
namespace {

// FluidSynth 2.3.1 does not check every allocation while it loads a
// soundfont: when one fails it crashes (seen under an address-space limit
// with the SF3 soundfonts, whose samples it decodes as it loads). So the
// load starts only when a margin of address space is still free; below it
// the file is refused as out of memory, which ends playback cleanly.
constexpr std::size_t kSoundFontLoadMargin = 32u << 20;

// MIDI files are small; anything larger is no song we would play.
constexpr std::int64_t kMaxFileBytes = 64 << 20;

// Searched in order after FluidSynth's own default: Debian's alternatives
// first, then the files of the packages behind them.
constexpr const char* kWellKnownSoundFonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf3/MuseScore_General.sf3",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   "/usr/share/soundfonts/default.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf2", "/usr/share/sounds/sf2/FluidR3_GS.sf2",
};

// The synthesiser renders in blocks of this many frames; the tail is judged
// one block at a time.
constexpr std::size_t kSynthBlock = 64;

constexpr int kMidiChannelCount = 16;

double milliseconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

bool isRegularFile(const char* path) {
    struct stat info {};
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

LibraryLevel fluidLevel(int level) {
    switch (level) {
        case FLUID_PANIC:
        case FLUID_ERR:
            return LibraryLevel::kError;
        case FLUID_WARN:
            return LibraryLevel::kWarning;
        case FLUID_INFO:
            return LibraryLevel::kInfo;
        default:
            return LibraryLevel::kDebug;
    }
}

// FluidSynth's first error since the last clearFirstFluidError(): the
// library's own words for a reason (its functions only return FLUID_FAILED).
std::string& firstFluidError() {
    static std::string message;
    return message;
}

void clearFirstFluidError() { firstFluidError().clear(); }

void logToTrace(int level, const char* message, void*) {
    if (fluidLevel(level) == LibraryLevel::kError && firstFluidError().empty()) firstFluidError() = message;
    traceLibrary("fluidsynth", fluidLevel(level), message);
}

LibraryLevel glibLevel(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LibraryLevel::kError;
    if (flags & G_LOG_LEVEL_WARNING) return LibraryLevel::kWarning;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LibraryLevel::kInfo;
    return LibraryLevel::kDebug;
}

void glibLogToTrace(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
    traceLibrary(domain != nullptr ? domain : "glib", glibLevel(flags), message);
}

// FluidSynth prints to standard error by default; each level goes to the
// trace instead when the trace shows it (errors are always kept for the
// reason of a failure), or nowhere: a level left without a
// function is not even formatted, which matters for a song whose every tick
// logs a debug line. So do the GLib messages of the libraries it loads
// soundfonts with (libinstpatch complains about files it cannot read).
void routeFluidSynthLog() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(
            level, traceShows(fluidLevel(level)) || fluidLevel(level) == LibraryLevel::kError ? logToTrace : nullptr,
            nullptr);
    g_log_set_default_handler(glibLogToTrace, nullptr);
}

struct SettingsDeleter {
    void operator()(fluid_settings_t* settings) const { delete_fluid_settings(settings); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* synth) const { delete_fluid_synth(synth); }
};
struct PlayerDeleter {
    void operator()(fluid_player_t* player) const { delete_fluid_player(player); }
};
using SettingsPtr = std::unique_ptr<fluid_settings_t, SettingsDeleter>;
using SynthPtr = std::unique_ptr<fluid_synth_t, SynthDeleter>;
using PlayerPtr = std::unique_ptr<fluid_player_t, PlayerDeleter>;

std::string defaultSoundFontSetting() {
    SettingsPtr settings(new_fluid_settings());
    if (!settings) return {};
    char* value = nullptr;
    std::string path;
    if (fluid_settings_dupstr(settings.get(), "synth.default-soundfont", &value) == FLUID_OK && value != nullptr)
        path = value;
    fluid_free(value);
    return path;
}

class MidiDecoder final : public Decoder {
public:
    MidiDecoder(SettingsPtr settings, SynthPtr synth, PlayerPtr player, std::uint64_t endMicroseconds)
        : settings_(std::move(settings)),
          synth_(std::move(synth)),
          player_(std::move(player)),
          endFrame_(static_cast<std::size_t>((endMicroseconds * kMidiSampleRate + 500000) / 1000000)) {}
    ~MidiDecoder() override {
        // The player goes before the synthesiser it plays into.
        player_.reset();
        synth_.reset();
    }
    MidiDecoder(const MidiDecoder&) = delete;
    MidiDecoder& operator=(const MidiDecoder&) = delete;

    StreamFormat format() const override { return {kMidiSampleRate, kMidiChannels}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        std::size_t written = 0;
        while (written < maxFrames) {
            if (queueStart_ < queue_.size()) {
                std::size_t count = std::min(maxFrames - written, (queue_.size() - queueStart_) / kMidiChannels);
                std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(queueStart_), count * kMidiChannels,
                            frames + written * kMidiChannels);
                queueStart_ += count * kMidiChannels;
                written += count;
                continue;
            }
            queue_.clear();
            queueStart_ = 0;
            if (finished_) break;
            if (position_ < endFrame_) {
                // The song itself: rendered straight into the caller's block.
                std::size_t count = std::min(maxFrames - written, endFrame_ - position_);
                // A failure ends the sound after the frames already written.
                if (!render(frames + written * kMidiChannels, count, error)) return written;
                position_ += count;
                written += count;
                continue;
            }
            if (!renderTailBlock(error)) return written;
        }
        return written;
    }

private:
    bool render(float* frames, std::size_t count, Error& error) {
        if (fluid_synth_write_float(synth_.get(), static_cast<int>(count), frames, 0, kMidiChannels, frames, 1,
                                    kMidiChannels) != FLUID_OK) {
            fail(error, kMciReadFailed, "fluid_synth_write_float failed");
            return false;
        }
        return true;
    }

    // Past the song's end: renders one synthesiser block and decides whether
    // the sound has ended. Quiet blocks are held back until something
    // audible follows them, so that an ending never carries inaudible frames.
    bool renderTailBlock(Error& error) {
        static constexpr std::size_t kQuietFrames = kMidiSampleRate * kMidiQuietMilliseconds / 1000;
        static constexpr std::size_t kLimitFrames = kMidiSampleRate * kMidiTailLimitMilliseconds / 1000;
        static constexpr std::size_t kFadeFrames = kMidiSampleRate / 50;
        float block[kSynthBlock * kMidiChannels];
        if (!render(block, kSynthBlock, error)) return false;
        std::size_t tailFrame = position_ - endFrame_;
        position_ += kSynthBlock;
        float peak = 0;
        for (std::size_t i = 0; i < kSynthBlock; ++i) {
            // A note held past the end fades out over the last 20 ms of the tail.
            std::size_t frame = tailFrame + i;
            float gain = frame + kFadeFrames < kLimitFrames
                             ? 1.0f
                             : static_cast<float>(kLimitFrames - std::min(frame, kLimitFrames)) / kFadeFrames;
            for (std::size_t c = 0; c < kMidiChannels; ++c) {
                float& sample = block[i * kMidiChannels + c];
                sample *= gain;
                peak = std::max(peak, std::fabs(sample));
            }
        }
        bool quiet = peak < kMidiSilence;
        if (quiet) {
            held_.insert(held_.end(), block, block + kSynthBlock * kMidiChannels);
        } else {
            queue_.insert(queue_.end(), held_.begin(), held_.end());
            queue_.insert(queue_.end(), block, block + kSynthBlock * kMidiChannels);
            held_.clear();
        }
        bool voicesGone = fluid_synth_get_active_voice_count(synth_.get()) == 0;
        // With no voice left only the effects' echo remains, which fades on
        // its own: the first quiet block ends the sound.
        if ((voicesGone && quiet) || held_.size() >= kQuietFrames * kMidiChannels ||
            tailFrame + kSynthBlock >= kLimitFrames) {
            finished_ = true;
            held_.clear();
        }
        return true;
    }

    SettingsPtr settings_;
    SynthPtr synth_;
    PlayerPtr player_;
    const std::size_t endFrame_;  // where the song's last event is
    std::size_t position_ = 0;    // frames rendered so far
    bool finished_ = false;       // nothing more will be rendered
    std::vector<float> queue_;    // tail frames ready to be returned
    std::size_t queueStart_ = 0;  // floats of queue_ already returned
    std::vector<float> held_;     // quiet tail frames, returned only if sound follows
};

}  // namespace

std::string findSoundFont(const char* override, Error& error) {
    if (override != nullptr && override[0] != '\0') {
        if (isRegularFile(override)) return override;
        fail(error, kMciNoSoundFont, "VELTO_SOUNDFONT=%s: no such file", override);
        return {};
    }
    std::string fluidDefault = defaultSoundFontSetting();
    if (isRegularFile(fluidDefault.c_str())) return fluidDefault;
    for (const char* path : kWellKnownSoundFonts)
        if (isRegularFile(path)) return path;
    fail(error, kMciNoSoundFont,
         "no General MIDI soundfont: FluidSynth's default (%s) and the usual places hold none; install one or set "
         "VELTO_SOUNDFONT",
         fluidDefault.empty() ? "unset" : fluidDefault.c_str());
    return {};
}

// The channels that play a note before any program change of their own.
// Only they need the default instrument chosen before the song starts; the
// others get theirs from the song. Choosing all sixteen at load, as FluidSynth
// does by default, reads the samples of the piano and the drum kit even when
// the song never plays them: the most of a large soundfont's start-up.
namespace {
std::uint16_t channelsWithoutFirstProgram(const midi::MendedSong& song) {
    std::uint16_t changed = 0, needing = 0;
    for (const midi::MidiEvent& event : song.events) {
        if (event.length < 2) continue;
        const unsigned char* message = song.pool.data() + event.offset;
        auto bit = static_cast<std::uint16_t>(1u << (message[0] & 0x0F));
        if ((message[0] & 0xF0) == 0xC0) changed |= bit;
        bool soundingNoteOn = (message[0] & 0xF0) == 0x90 && event.length >= 3 && message[2] != 0;
        if (soundingNoteOn && (changed & bit) == 0) needing |= bit;
    }
    return needing;
}
}  // namespace

std::unique_ptr<Decoder> openMidiDecoder(ByteSource& source, const DecoderSettings& decoderSettings, Error& error) {
    std::vector<unsigned char> bytes;
    if (!readWholeSource(source, kMaxFileBytes, "MIDI file", bytes, error)) return nullptr;
    midi::MendedSong song;
    if (!midi::mendMidiFile(bytes.data(), bytes.size(), song, error)) return nullptr;
    if (song.repairs != 0) {
        char repairs[256];
        midi::describeRepairs(song.repairs, repairs, sizeof repairs);
        trace("midi: mended: %s", repairs);
    }
    trace("midi: format %d, %d tracks%s, %zu events, %.3f s", song.sourceFormat, song.tracksRead,
          song.smpte ? " (SMPTE time)" : "", song.events.size(), static_cast<double>(song.endMicroseconds) / 1e6);
    const std::uint16_t defaultChannels = channelsWithoutFirstProgram(song);
    // Only the mended file goes on to the synthesiser: the rest is let go
    // before it builds its own copy of every event.
    std::vector<unsigned char>().swap(bytes);
    std::vector<midi::MidiEvent>().swap(song.events);
    std::vector<unsigned char>().swap(song.pool);

    routeFluidSynthLog();
    std::string soundFont = findSoundFont(decoderSettings.soundFont, error);
    if (soundFont.empty()) return nullptr;

    SettingsPtr settings(new_fluid_settings());
    if (!settings) {
        fail(error, kMciOutOfMemory, "new_fluid_settings failed");
        return nullptr;
    }
    fluid_settings_t* s = settings.get();
    fluid_settings_setnum(s, "synth.sample-rate", kMidiSampleRate);
    // Samples are read when an instrument is first chosen, not all at load.
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(s, "synth.lock-memory", 0);
    // One thread renders and feeds the synthesiser: no locking needed.
    fluid_settings_setint(s, "synth.threadsafe-api", 0);
    fluid_settings_setint(s, "synth.cpu-cores", 1);
    // The player counts time in rendered samples, and must not reset the
    // synthesiser when the song ends: that would cut the last notes' release.
    fluid_settings_setstr(s, "player.timing-source", "sample");
    fluid_settings_setint(s, "player.reset-synth", 0);

    // Creating the synthesiser first touches the thread-local data of the
    // libraries behind it, which glibc allocates on that first use and
    // ends the process when it cannot: the same margin is asked first.
    if (!hasFreeAddressSpace(kSoundFontLoadMargin)) {
        fail(error, kMciOutOfMemory, "too little memory left to start the synthesiser");
        return nullptr;
    }
    SynthPtr synth(new_fluid_synth(s));
    if (!synth) {
        fail(error, kMciOutOfMemory, "new_fluid_synth failed");
        return nullptr;
    }
    if (!hasFreeAddressSpace(kSoundFontLoadMargin)) {
        fail(error, kMciOutOfMemory, "too little memory left to load the soundfont %s", soundFont.c_str());
        return nullptr;
    }
    clearFirstFluidError();
    const auto loadStart = std::chrono::steady_clock::now();
    if (fluid_synth_sfload(synth.get(), soundFont.c_str(), 0) == FLUID_FAILED) {
        fail(error, kMciNoSoundFont, "fluid_synth_sfload %s: %s", soundFont.c_str(),
             firstFluidError().empty() ? "failed" : firstFluidError().c_str());
        return nullptr;
    }
    const auto parsed = std::chrono::steady_clock::now();
    for (int channel = 0; channel < kMidiChannelCount; ++channel)
        if (defaultChannels & (1u << channel)) fluid_synth_program_change(synth.get(), channel, 0);
    trace("midi: soundfont %s (read in %.1f ms, the default instrument of %d channels in %.1f ms)", soundFont.c_str(),
          milliseconds(parsed - loadStart), std::popcount(defaultChannels),
          milliseconds(std::chrono::steady_clock::now() - parsed));

    PlayerPtr player(new_fluid_player(synth.get()));
    if (!player) {
        fail(error, kMciOutOfMemory, "new_fluid_player failed");
        return nullptr;
    }
    if (fluid_player_add_mem(player.get(), song.smf.data(), song.smf.size()) != FLUID_OK ||
        fluid_player_play(player.get()) != FLUID_OK) {
        fail(error, kMciOutOfMemory, "FluidSynth's player cannot take the song");
        return nullptr;
    }
    return std::make_unique<MidiDecoder>(std::move(settings), std::move(synth), std::move(player),
                                         song.endMicroseconds);
}

}  // namespace mm
