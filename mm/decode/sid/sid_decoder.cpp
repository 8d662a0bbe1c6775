#include "mm/decode/sid/sid_decoder.h"

#include <sidplayfp/SidConfig.h>
#include <sidplayfp/SidTune.h>
#include <sidplayfp/SidTuneInfo.h>
#include <sidplayfp/builders/residfp.h>
#include <sidplayfp/sidplayfp.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/fade_out.h"
#include "mm/decode/sid/sid_header.h"

namespace mm {
namespace {

constexpr std::int64_t kTuneFrames = std::int64_t{kSidTuneSeconds} * kSidSampleRate;
constexpr std::int64_t kFadeFrames = std::int64_t{kSidFadeSeconds} * kSidSampleRate;

// The emulator renders at most this many frames (21 ms) at once, and runs
// the C64 only as long as they last, whatever the tune does.
constexpr std::size_t kRenderFrames = 1024;

constexpr unsigned kDitherSeed = 1;

class SidDecoder final : public Decoder {
public:
    SidDecoder(std::unique_ptr<SidTune> tune, std::unique_ptr<ReSIDfpBuilder> chips, std::unique_ptr<sidplayfp> player,
               int channels)
        : tune_(std::move(tune)),
          chips_(std::move(chips)),
          player_(std::move(player)),
          channels_(channels),
          block_(kRenderFrames * static_cast<std::size_t>(channels)) {}
    ~SidDecoder() override {
        // The player holds the chips and the tune until it goes.
        player_.reset();
        chips_.reset();
    }
    SidDecoder(const SidDecoder&) = delete;
    SidDecoder& operator=(const SidDecoder&) = delete;

    StreamFormat format() const override { return {kSidSampleRate, channels_}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error&) override {
        std::size_t written = 0;
        while (written < maxFrames && position_ < kTuneFrames && !halted_) {
            std::size_t count =
                std::min({maxFrames - written, kRenderFrames, static_cast<std::size_t>(kTuneFrames - position_)});
            std::size_t got = player_->play(block_.data(), static_cast<uint_least32_t>(count * channels_)) /
                              static_cast<std::size_t>(channels_);
            framesToFloatFadingOut(block_.data(), got, channels_, static_cast<std::uint64_t>(position_), kTuneFrames,
                                   kFadeFrames, frames + written * static_cast<std::size_t>(channels_));
            written += got;
            position_ += static_cast<std::int64_t>(got);
            if (got < count) halt();
        }
        return written;
    }

private:
    // The library gave fewer frames than asked: it stopped the emulation on
    // an error of its own. (A tune that halts the processor does not stop
    // it: libsidplayfp 2.4 keeps the clock running, and silence plays.)
    void halt() {
        trace("sid: the tune stops after %.3f s: libsidplayfp: %s", static_cast<double>(position_) / kSidSampleRate,
              player_->error());
        halted_ = true;
    }

    std::unique_ptr<SidTune> tune_;
    std::unique_ptr<ReSIDfpBuilder> chips_;
    std::unique_ptr<sidplayfp> player_;
    const int channels_;
    std::vector<short> block_;
    std::int64_t position_ = 0;  // frames rendered so far
    bool halted_ = false;
};

// What our header says the library cannot play as it should.
bool playable(const sid::Header& header, Error& error) {
    if (header.basic())
        return fail(error, kMciBadFormat,
                    "the RSID tune is a BASIC program: it needs the C64's BASIC and KERNAL ROMs, which are not "
                    "installed (Debian ships no C64 ROMs)");
    if (header.rsid)
        return fail(error, kMciBadFormat,
                    "the RSID tune runs on a real C64's KERNAL ROM, which is not installed (Debian ships no C64 "
                    "ROMs); libsidplayfp's stand-in would play it wrong");
    if (header.musData())
        return fail(error, kMciBadFormat, "the tune is Compute!'s Sidplayer data, which libsidplayfp does not play");
    return true;
}

SidConfig configFor(const sid::Header& header, const SidConfig& defaults, sidbuilder* chips) {
    SidConfig config = defaults;
    config.frequency = kSidSampleRate;
    config.playback = header.chips > 1 ? SidConfig::STEREO : SidConfig::MONO;
    config.sidEmulation = chips;
    // Our header decides the clock and the model: the library leaves the
    // model of a tune that names none undefined.
    config.defaultC64Model = header.clock() == sid::Clock::kNtsc ? SidConfig::NTSC : SidConfig::PAL;
    config.forceC64Model = true;
    config.defaultSidModel = header.model() == sid::Model::k8580 ? SidConfig::MOS8580 : SidConfig::MOS6581;
    config.forceSidModel = true;
    // Interpolation, as the library's own player does by default: the sinc
    // resampler costs a third more for a difference above hearing.
    config.samplingMethod = SidConfig::INTERPOLATE;
    config.fastSampling = false;
    // The library draws the delay before the tune starts from the clock of
    // the day, so no two runs would give the same samples; a fixed one does.
    config.powerOnDelay = 0;
    return config;
}

std::unique_ptr<Decoder> open(const std::vector<unsigned char>& bytes, const sid::Header& header, Error& error) {
    // From the bytes we read, never by name: loading by name may open
    // companion files beside the tune.
    auto tune = std::make_unique<SidTune>(bytes.data(), static_cast<uint_least32_t>(bytes.size()));
    if (!tune->getStatus()) {
        fail(error, kMciBadFormat, "libsidplayfp refuses the tune: %s", tune->statusString());
        return nullptr;
    }
    tune->selectSong(header.startSong);
    // libsidplayfp draws the seed of its 16-bit output's dither from the C
    // library's rand(): without a fixed seed, a tune opened twice in one
    // process would give other samples the second time.
    std::srand(kDitherSeed);
    auto chips = std::make_unique<ReSIDfpBuilder>("velto");
    auto player = std::make_unique<sidplayfp>();
    if (chips->create(static_cast<unsigned>(header.chips)) != static_cast<unsigned>(header.chips)) {
        fail(error, kMciBadFormat, "libsidplayfp's ReSIDfp: %s", chips->error());
        return nullptr;
    }
    if (!player->config(configFor(header, player->config(), chips.get())) || !player->load(tune.get())) {
        fail(error, kMciBadFormat, "libsidplayfp: %s", player->error());
        return nullptr;
    }
    trace("sid: %s version %u, song %u of %u, %s, %d %s SID%s, %d s with a %d s fade", header.rsid ? "RSID" : "PSID",
          header.version, header.startSong, header.songs, header.clock() == sid::Clock::kNtsc ? "NTSC" : "PAL",
          header.chips, header.model() == sid::Model::k8580 ? "8580" : "6581", header.chips > 1 ? "s" : "",
          kSidTuneSeconds, kSidFadeSeconds);
    return std::make_unique<SidDecoder>(std::move(tune), std::move(chips), std::move(player), header.chips > 1 ? 2 : 1);
}

}  // namespace

std::unique_ptr<Decoder> openSidDecoder(ByteSource& source, Error& error) {
    std::vector<unsigned char> bytes;
    if (!readWholeSource(source, sid::kMaxTuneBytes, "SID tune", bytes, error)) return nullptr;
    sid::Header header;
    const char* why = nullptr;
    if (!sid::parseHeader(bytes.data(), bytes.size(), static_cast<std::int64_t>(bytes.size()), header, why)) {
        fail(error, kMciUnsupportedContent, "no SID tune: %s", why);
        return nullptr;
    }
    if (!playable(header, error)) return nullptr;
    // The library is C++ and may throw; nothing of it may cross the module.
    try {
        return open(bytes, header, error);
    } catch (const std::exception& failure) {
        fail(error, kMciBadFormat, "libsidplayfp: %s", failure.what());
    }
    return nullptr;
}

}  // namespace mm
