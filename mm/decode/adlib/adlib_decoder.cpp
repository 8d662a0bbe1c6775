#include "mm/decode/adlib/adlib_decoder.h"

#include <adplug/cmf.h>
#include <adplug/dro.h>
#include <adplug/dro2.h>
#include <adplug/fprovide.h>
#include <adplug/nemuopl.h>
#include <adplug/player.h>
#include <adplug/rad2.h>
#include <adplug/raw.h>
#include <adplug/xsm.h>
#include <binstr.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/adlib/adlib_kinds.h"
#include "mm/decode/adlib/adlib_mend.h"

namespace mm {
namespace {

// Songs are small; captures of a long game session reach a few megabytes.
constexpr std::int64_t kMaxFileBytes = 64 << 20;

// The emulator renders at most this many frames at once.
constexpr std::size_t kRenderFrames = 1024;

// A player asking for less than one tick a day, or for none, would wait
// past the device's 24-hour cut anyway: the song ends there.
constexpr double kMinRefreshHz = 1.0 / 86400;

// Players give their tick rate as a float; a tick due within this fraction
// of a frame is taken as due, so that rounding never adds a frame.
constexpr double kTickSlack = 0.01;

// Hands libadplug the bytes we probed and mended, whatever name it asks for.
class MemoryProvider final : public CFileProvider {
public:
    explicit MemoryProvider(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    binistream* open(std::string) const override {
        auto* stream = new binisstream(bytes_.data(), bytes_.size());
        // The settings the library's own file provider gives its streams.
        stream->setFlag(binio::BigEndian, false);
        stream->setFlag(binio::FloatIEEE);
        return stream;
    }
    void close(binistream* stream) const override { delete stream; }

private:
    std::vector<unsigned char>& bytes_;
};

// The player for each kind, never the library's factory, which would try
// every player it has, some of them by the file's name.
CPlayer* makePlayer(adlib::Kind kind, Copl* opl) {
    switch (kind) {
        case adlib::Kind::kCmf:
            return CcmfPlayer::factory(opl);
        case adlib::Kind::kDro1:
            return CdroPlayer::factory(opl);
        case adlib::Kind::kDro2:
            return Cdro2Player::factory(opl);
        case adlib::Kind::kRad:
            return Crad2Player::factory(opl);
        case adlib::Kind::kRaw:
            return CrawPlayer::factory(opl);
        case adlib::Kind::kXsm:
            return CxsmPlayer::factory(opl);
        case adlib::Kind::kNone:
            break;
    }
    return nullptr;
}

// When the player runs first, in frames. libadplug's CMF player starts the
// first events at once, ignoring the delay before them (a song that opens
// with a rest would lose it), so the decoder waits that long itself.
double firstTickFrame(adlib::Kind kind, const std::vector<unsigned char>& file, const adlib::MendResult& mended) {
    if (kind != adlib::Kind::kCmf) return 0;
    unsigned ticksPerSecond = adlib::readLe16(file.data() + adlib::kCmfTicksPerSecond);
    return static_cast<double>(mended.leadingTicks) * kAdlibSampleRate / ticksPerSecond;
}

class AdlibDecoder final : public Decoder {
public:
    AdlibDecoder(adlib::Kind kind, std::unique_ptr<Copl> opl, std::unique_ptr<CPlayer> player, double firstTick)
        : kind_(kind),
          opl_(std::move(opl)),
          player_(std::move(player)),
          nextTick_(firstTick),
          block_(kRenderFrames * kAdlibChannels) {}
    ~AdlibDecoder() override {
        // The player writes to the chip until it goes.
        player_.reset();
        opl_.reset();
    }
    AdlibDecoder(const AdlibDecoder&) = delete;
    AdlibDecoder& operator=(const AdlibDecoder&) = delete;

    StreamFormat format() const override { return {kAdlibSampleRate, kAdlibChannels}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error&) override {
        std::size_t written = 0;
        while (written < maxFrames && !ended_) {
            if (static_cast<double>(position_) + kTickSlack >= nextTick_) {
                tick();
                continue;
            }
            // Up to the frame on or after the next tick: the fraction left
            // over is carried in nextTick_, so the song keeps its length.
            auto due = static_cast<std::uint64_t>(std::ceil(nextTick_ - kTickSlack)) - position_;
            std::size_t count = std::min({maxFrames - written, kRenderFrames, static_cast<std::size_t>(due)});
            opl_->update(block_.data(), static_cast<int>(count));
            for (std::size_t i = 0; i < count * kAdlibChannels; ++i)
                frames[written * kAdlibChannels + i] = static_cast<float>(block_[i]) / 32768.0f;
            written += count;
            position_ += count;
        }
        return written;
    }

private:
    // Runs the player's replay code once and schedules its next run. The
    // player returns false at the song's end, and also where it would start
    // the song again.
    void tick() {
        if (finalTicks_ > 0) {
            if (--finalTicks_ == 0) return end();
            player_->update();
        } else if (!player_->update()) {
            // The RAD player reports the repeat as it starts the last line,
            // which still has its ticks to play; the others end at once.
            if (kind_ != adlib::Kind::kRad) return end();
            finalTicks_ = std::clamp(static_cast<int>(player_->getspeed()), 1, 255);
        }
        double hertz = player_->getrefresh();
        if (!std::isfinite(hertz) || hertz < kMinRefreshHz) {
            trace("adlib: the player asks for %g ticks a second; the song ends here", hertz);
            ended_ = true;
            return;
        }
        nextTick_ += kAdlibSampleRate / hertz;
    }

    void end() {
        trace("adlib: the song ends after %.3f s", static_cast<double>(position_) / kAdlibSampleRate);
        ended_ = true;
    }

    const adlib::Kind kind_;
    std::unique_ptr<Copl> opl_;
    std::unique_ptr<CPlayer> player_;
    int finalTicks_ = 0;          // after a RAD song's repeat: ticks left of its last line, and its end
    double nextTick_;             // the frame at which the player runs next
    std::uint64_t position_ = 0;  // frames rendered so far
    bool ended_ = false;
    std::vector<short> block_;
};

}  // namespace

std::unique_ptr<Decoder> openAdlibDecoder(ByteSource& source, Error& error) {
    std::vector<unsigned char> bytes;
    if (!readWholeSource(source, kMaxFileBytes, "AdLib song", bytes, error)) return nullptr;
    adlib::Kind kind = adlib::identify(bytes.data(), bytes.size(), static_cast<std::int64_t>(bytes.size()));
    if (kind == adlib::Kind::kNone) {
        fail(error, kMciUnsupportedContent, "no kind of AdLib music");
        return nullptr;
    }
    adlib::MendResult mended;
    if (!adlib::mend(kind, bytes, mended, error)) return nullptr;
    if (mended.cut) trace("adlib: the file is cut short or broken; it plays up to its last whole event");

    // Nuked OPL3: the most faithful of the library's emulators, and stereo.
    std::unique_ptr<Copl> opl = std::make_unique<CNemuopl>(kAdlibSampleRate);
    std::unique_ptr<CPlayer> player(makePlayer(kind, opl.get()));
    MemoryProvider provider(bytes);
    if (!player->load("song", provider)) {
        fail(error, kMciBadFormat, "libadplug's player refuses this %s", adlib::kindName(kind));
        return nullptr;
    }
    player->rewind(0);
    trace("adlib: %s (libadplug: %s)", adlib::kindName(kind), player->gettype().c_str());
    return std::make_unique<AdlibDecoder>(kind, std::move(opl), std::move(player), firstTickFrame(kind, bytes, mended));
}

}  // namespace mm
