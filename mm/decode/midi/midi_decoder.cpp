#include "mm/decode/midi/midi_decoder.h"

#include <fluidsynth.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/midi/midi_file.h"

namespace mm {
namespace {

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

bool isRegularFile(const char* path) {
    struct stat info {};
    return path != nullptr && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

void logToTrace(int level, const char* message, void*) {
    static const char* const kLevels[] = {"panic", "error", "warning", "info", "debug"};
    trace("fluidsynth %s: %s", level >= 0 && level < LAST_LOG_LEVEL ? kLevels[level] : "?", message);
}

void glibLogToTrace(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    trace("%s: %s", domain != nullptr ? domain : "glib", message);
}

// FluidSynth prints to standard error by default; every level goes to the
// trace instead, or nowhere. So do the GLib warnings of the libraries it
// loads soundfonts with (libinstpatch complains about files it cannot read).
void routeFluidSynthLog() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, traceEnabled() ? logToTrace : nullptr, nullptr);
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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// FluidSynth reads the soundfont on the loader thread, after open has
// returned; so that a missing, unreadable or plainly broken file is still
// refused by open, the file is checked here first. A RIFF 'sfbk' file must
// hold its INFO, sdta and pdta lists whole; other RIFF forms (DLS, which
// FluidSynth reads through libinstpatch) are left to FluidSynth.
// Returns false with `error` set to kMciNoSoundFont.
bool checkSoundFontFile(const std::string& path, Error& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(error, kMciNoSoundFont, "soundfont %s: %s", path.c_str(), std::strerror(errno));
    unsigned char header[12];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header)
        return fail(error, kMciNoSoundFont, "soundfont %s: cut short before the end of its RIFF header", path.c_str());
    if (std::memcmp(header, "RIFF", 4) != 0)
        return fail(error, kMciNoSoundFont, "soundfont %s: not a RIFF file", path.c_str());
    if (std::memcmp(header + 8, "sfbk", 4) != 0) return true;
    if (fseeko(file.get(), 0, SEEK_END) != 0)
        return fail(error, kMciNoSoundFont, "soundfont %s: cannot seek: %s", path.c_str(), std::strerror(errno));
    const std::uint64_t fileSize = static_cast<std::uint64_t>(std::max<off_t>(ftello(file.get()), 0));
    bool info = false, samples = false, presets = false;
    // The lists are walked by the file's size, not the RIFF header's, which
    // some writers get wrong.
    for (std::uint64_t offset = sizeof header; offset + sizeof header <= fileSize;) {
        unsigned char chunk[12];
        if (fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fread(chunk, 1, sizeof chunk, file.get()) != sizeof chunk)
            break;
        const std::uint64_t size = littleEndian32(chunk + 4);
        if (offset + 8 + size > fileSize) break;
        if (std::memcmp(chunk, "LIST", 4) == 0) {
            info = info || std::memcmp(chunk + 8, "INFO", 4) == 0;
            samples = samples || std::memcmp(chunk + 8, "sdta", 4) == 0;
            presets = presets || std::memcmp(chunk + 8, "pdta", 4) == 0;
        }
        offset += 8 + size + (size & 1);
    }
    if (!info || !samples || !presets)
        return fail(error, kMciNoSoundFont,
                    "soundfont %s: its INFO, sdta or pdta list is missing or cut short; FluidSynth cannot load it",
                    path.c_str());
    return true;
}

// Renders `count` frames of the synthesiser into `frames`, interleaved.
// Returns false with `error` set when FluidSynth fails.
bool renderSynth(fluid_synth_t* synth, float* frames, std::size_t count, Error& error) {
    if (fluid_synth_write_float(synth, static_cast<int>(count), frames, 0, kMidiChannels, frames, 1, kMidiChannels) !=
        FLUID_OK)
        return fail(error, kMciReadFailed, "fluid_synth_write_float failed");
    return true;
}

// Everything FluidSynth needs to play one song. Built by buildEngine(),
// which may run on the loader thread; used by one thread at a time.
struct Engine {
    SettingsPtr settings;
    SynthPtr synth;
    PlayerPtr player;  // destroyed first: it plays into the synthesiser, made from the settings
    std::vector<float> firstFrames;  // the song's start, rendered ahead
    Error error;                     // why the engine could not be built
};

// Makes the synthesiser, loads `soundFont`, hands `smf` to a player and
// renders the song's first `aheadFrames` frames into engine.firstFrames
// (loading the samples of the song's first instruments on the way).
// Returns false with engine.error set (kMciNoSoundFont, kMciOutOfMemory).
bool buildEngine(const std::string& soundFont, const std::vector<unsigned char>& smf, std::size_t aheadFrames,
                 Engine& engine);

class MidiDecoder final : public Decoder {
public:
    // Builds the engine on a thread of its own, so that the caller can
    // connect to the sound server meanwhile; the first read() waits for it.
    MidiDecoder(std::string soundFont, std::vector<unsigned char> smf, std::uint64_t endMicroseconds)
        : endFrame_(static_cast<std::size_t>((endMicroseconds * kMidiSampleRate + 500000) / 1000000)),
          loader_([this, font = std::move(soundFont), song = std::move(smf)] {
              buildEngine(font, song, std::min(kAheadFrames, endFrame_), engine_);
          }) {}
    ~MidiDecoder() override {
        if (loader_.joinable()) loader_.join();
    }
    MidiDecoder(const MidiDecoder&) = delete;
    MidiDecoder& operator=(const MidiDecoder&) = delete;

    StreamFormat format() const override { return {kMidiSampleRate, kMidiChannels}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        if (loader_.joinable() && !joinLoader(error)) return 0;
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
                if (!render(frames + written * kMidiChannels, count, error)) return 0;
                position_ += count;
                written += count;
                continue;
            }
            if (!renderTailBlock(error)) return 0;
        }
        return written;
    }

private:
    // Frames the loader renders ahead: one block of the device loop, so that
    // the first read() needs no rendering at all.
    static constexpr std::size_t kAheadFrames = 4096;

    // Waits for the loader; takes over the frames it rendered ahead.
    // Returns false with `error` set when it could not build the engine.
    bool joinLoader(Error& error) {
        loader_.join();
        if (engine_.error.failed()) {
            // Nothing will be rendered; what was built goes with the decoder.
            error = engine_.error;
            finished_ = true;
            return false;
        }
        queue_ = std::move(engine_.firstFrames);
        position_ = queue_.size() / kMidiChannels;
        return true;
    }

    bool render(float* frames, std::size_t count, Error& error) {
        return renderSynth(engine_.synth.get(), frames, count, error);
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
        bool voicesGone = fluid_synth_get_active_voice_count(engine_.synth.get()) == 0;
        // With no voice left only the effects' echo remains, which fades on
        // its own: the first quiet block ends the sound.
        if ((voicesGone && quiet) || held_.size() >= kQuietFrames * kMidiChannels ||
            tailFrame + kSynthBlock >= kLimitFrames) {
            finished_ = true;
            held_.clear();
        }
        return true;
    }

    const std::size_t endFrame_;  // where the song's last event is
    Engine engine_;               // written by the loader until it is joined
    std::thread loader_;          // builds engine_; joined by the first read()
    std::size_t position_ = 0;    // frames rendered so far
    bool finished_ = false;       // nothing more will be rendered
    std::vector<float> queue_;    // tail frames ready to be returned
    std::size_t queueStart_ = 0;  // floats of queue_ already returned
    std::vector<float> held_;     // quiet tail frames, returned only if sound follows
};

bool buildEngine(const std::string& soundFont, const std::vector<unsigned char>& smf, std::size_t aheadFrames,
                 Engine& engine) {
    Error& error = engine.error;
    engine.settings.reset(new_fluid_settings());
    if (!engine.settings) return fail(error, kMciOutOfMemory, "new_fluid_settings failed");
    fluid_settings_t* s = engine.settings.get();
    fluid_settings_setnum(s, "synth.sample-rate", kMidiSampleRate);
    // Samples are read when an instrument is first chosen, not all at load.
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(s, "synth.lock-memory", 0);
    // One thread at a time renders and feeds the synthesiser: no locking needed.
    fluid_settings_setint(s, "synth.threadsafe-api", 0);
    fluid_settings_setint(s, "synth.cpu-cores", 1);
    // The player counts time in rendered samples, and must not reset the
    // synthesiser when the song ends: that would cut the last notes' release.
    fluid_settings_setstr(s, "player.timing-source", "sample");
    fluid_settings_setint(s, "player.reset-synth", 0);

    engine.synth.reset(new_fluid_synth(s));
    if (!engine.synth) return fail(error, kMciOutOfMemory, "new_fluid_synth failed");
    if (fluid_synth_sfload(engine.synth.get(), soundFont.c_str(), 1) == FLUID_FAILED)
        return fail(error, kMciNoSoundFont, "FluidSynth cannot load the soundfont %s", soundFont.c_str());
    trace("midi: soundfont %s", soundFont.c_str());

    engine.player.reset(new_fluid_player(engine.synth.get()));
    if (!engine.player) return fail(error, kMciOutOfMemory, "new_fluid_player failed");
    // The player copies the song.
    if (fluid_player_add_mem(engine.player.get(), smf.data(), smf.size()) != FLUID_OK ||
        fluid_player_play(engine.player.get()) != FLUID_OK)
        return fail(error, kMciOutOfMemory, "FluidSynth's player cannot take the song");
    engine.firstFrames.resize(aheadFrames * kMidiChannels);
    return renderSynth(engine.synth.get(), engine.firstFrames.data(), aheadFrames, error);
}

bool readWholeSource(ByteSource& source, std::vector<unsigned char>& bytes, Error& error) {
    std::int64_t size = source.size();
    if (size < 0) return fail(error, kMciReadFailed, "cannot get the file's size");
    if (size > kMaxFileBytes)
        return fail(error, kMciBadFormat, "%lld bytes is more than any MIDI file holds", static_cast<long long>(size));
    bytes.resize(static_cast<std::size_t>(size));
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start");
    std::int64_t got = source.readFully(bytes.data(), bytes.size());
    if (got < 0) return fail(error, kMciReadFailed, "reading the MIDI file failed");
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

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

std::unique_ptr<Decoder> openMidiDecoder(ByteSource& source, Error& error) {
    std::vector<unsigned char> bytes;
    if (!readWholeSource(source, bytes, error)) return nullptr;
    midi::MendedSong song;
    if (!midi::mendMidiFile(bytes.data(), bytes.size(), song, error)) return nullptr;
    if (song.repairs != 0) {
        char repairs[256];
        midi::describeRepairs(song.repairs, repairs, sizeof repairs);
        trace("midi: mended: %s", repairs);
    }
    trace("midi: format %d, %d tracks%s, %zu events, %.3f s", song.sourceFormat, song.tracksRead,
          song.smpte ? " (SMPTE time)" : "", song.events.size(), static_cast<double>(song.endMicroseconds) / 1e6);

    routeFluidSynthLog();
    std::string soundFont = findSoundFont(std::getenv("VELTO_SOUNDFONT"), error);
    if (soundFont.empty() || !checkSoundFontFile(soundFont, error)) return nullptr;
    try {
        return std::make_unique<MidiDecoder>(std::move(soundFont), std::move(song.smf), song.endMicroseconds);
    } catch (const std::system_error& failure) {
        fail(error, kMciOutOfMemory, "cannot start the soundfont loader thread: %s", failure.what());
        return nullptr;
    }
}

}  // namespace mm
