#include "mm/mci/device.h"

#include <algorithm>
#include <cmath>

#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"
#include "mm/output/select.h"

namespace mm {
namespace {

// Frames handed from decoder to output at a time: small enough to keep
// memory flat, large enough that per-call costs vanish.
constexpr std::size_t kBlockFrames = 4096;

std::unique_ptr<Decoder> openModuleDecoder(const DecoderRow& kind, ByteSource& source, const DecoderSettings& settings,
                                           Error& error) {
    auto open = reinterpret_cast<OpenDecoderFunction>(moduleSymbol(kind.module, VELTO_OPEN_DECODER_SYMBOL, error));
    if (open == nullptr) return nullptr;
    return std::unique_ptr<Decoder>(open(source, settings, error));
}

// Whatever a decoder made of bad data, the sound server gets samples in
// [-1, 1]: a NaN would silence every other program on a float sink, and a
// huge value would pin an integer sink at full scale. What is not a number
// at all (NaN, infinity) becomes silence; the rest is clipped.
void makeSafe(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        float sample = samples[i];
        if (!(sample >= -1.0f && sample <= 1.0f))
            samples[i] = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
    }
}

}  // namespace

DeviceFactories moduleFactories(const Settings& settings) {
    return {[soundFont = settings.soundFont](const DecoderRow& kind, ByteSource& source, Error& error) {
                DecoderSettings decoderSettings;
                decoderSettings.soundFont = soundFont.c_str();
                return openModuleDecoder(kind, source, decoderSettings, error);
            },
            [output = settings.output](StreamFormat format, Error& error) {
                return openConfiguredOutput(output, format, error);
            }};
}

std::unique_ptr<Device> Device::open(const std::string& path, const DeviceFactories& factories, Error& error) {
    std::unique_ptr<Device> device(new Device);
    device->source_ = FileSource::open(path.c_str(), error);
    if (!device->source_) return nullptr;

    const DecoderRow* kind = recogniseFile(*device->source_, error);
    if (kind == nullptr) {
        addContext(error, "%s", path.c_str());
        return nullptr;
    }
    trace("%s: %s", path.c_str(), kind->kind);

    device->decoder_ = factories.openDecoder(*kind, *device->source_, error);
    if (!device->decoder_) {
        addContext(error, "%s (%s)", path.c_str(), kind->kind);
        return nullptr;
    }
    device->format_ = device->decoder_->format();
    if (!isPlayableFormat(device->format_)) {
        fail(error, kMciBadFormat, "%s: %d Hz with %d channels is outside what plays (%d to %d Hz, 1 to %d channels)",
             path.c_str(), device->format_.sampleRate, device->format_.channels, kMinSampleRate, kMaxSampleRate,
             kMaxChannels);
        return nullptr;
    }
    device->output_ = factories.openOutput(device->format_, error);
    if (!device->output_) return nullptr;
    device->buffer_.resize(kBlockFrames * static_cast<std::size_t>(device->format_.channels));
    device->framesLeft_ = kMaxPlayingSeconds * device->format_.sampleRate;
    return device;
}

bool Device::play(Error& error) {
    Error decodeError;
    while (!ended_) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlockFrames, framesLeft_));
        std::size_t frames = want == 0 ? 0 : decoder_->read(buffer_.data(), want, decodeError);
        if (frames == 0) {
            if (want == 0) trace("cut after %lld s of sound", static_cast<long long>(kMaxPlayingSeconds));
            ended_ = true;
            break;
        }
        framesLeft_ -= static_cast<std::int64_t>(frames);
        makeSafe(buffer_.data(), frames * static_cast<std::size_t>(format_.channels));
        if (!output_->write(buffer_.data(), frames, error)) return false;
    }
    if (!output_->drain(error)) return false;
    if (decodeError.failed()) {
        error = decodeError;
        return false;
    }
    return true;
}

}  // namespace mm
