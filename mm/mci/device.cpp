#include "mm/mci/device.h"

#include <algorithm>

#include "mm/convert/speaker_mix.h"
#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"
#include "mm/output/early_output.h"
#include "mm/output/select.h"
#include "mm/output/stream_label.h"

namespace mm {
namespace {

// Frames asked of the decoder at a time: small enough to keep memory flat,
// large enough that per-call costs vanish.
constexpr std::size_t kBlockFrames = 4096;

std::unique_ptr<Decoder> openModuleDecoder(const DecoderRow& kind, ByteSource& source, Error& error) {
    auto open = reinterpret_cast<OpenDecoderFunction>(moduleSymbol(kind.module, VELTO_OPEN_DECODER_SYMBOL, error));
    if (open == nullptr) return nullptr;
    // The output connects while the decoder opens; not earlier, since two
    // modules cannot load at once.
    EarlyOutputStart output;
    std::unique_ptr<Decoder> decoder(open(source, error));
    if (decoder) output.keep();
    return decoder;
}

std::unique_ptr<Resampler> openModuleResampler(int inRate, int outRate, int channels, Error& error) {
    auto open =
        reinterpret_cast<OpenResamplerFunction>(moduleSymbol("velto-resample", VELTO_OPEN_RESAMPLER_SYMBOL, error));
    if (open == nullptr) return nullptr;
    return std::unique_ptr<Resampler>(open(inRate, outRate, channels, error));
}

}  // namespace

DeviceFactories moduleFactories() { return {openModuleDecoder, openConfiguredOutput, openModuleResampler}; }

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
    StreamFormat first = device->decoder_->format();
    if (!isPlayableFormat(first)) {
        fail(error, kMciBadFormat, "%s: %d Hz with %d channels is outside what plays (%d to %d Hz, 1 to %d channels)",
             path.c_str(), first.sampleRate, first.channels, kMinSampleRate, kMaxSampleRate, kMaxChannels);
        return nullptr;
    }
    setNextStreamLabel(streamLabelFor(path, *kind, device->source_->size()));
    // The stream plays the first segment's format, as far as the output
    // takes it; the stage converts everything else.
    StreamFormat stream = outputOrder(first);
    device->output_ = factories.openOutput(stream, error);
    if (!device->output_) return nullptr;
    Output* output = device->output_.get();
    device->stage_ =
        std::make_unique<ConversionStage>(stream, kMaxPlayingSeconds * stream.sampleRate, factories.openResampler,
                                          [output](const float* frames, std::size_t count, Error& failure) {
                                              return output->write(frames, count, failure);
                                          });
    // A later segment may have more channels than the first. Left
    // uninitialised, the pages no read reaches are never made resident.
    device->buffer_ = std::make_unique_for_overwrite<float[]>(kBlockFrames * kMaxChannels);
    return device;
}

bool Device::play(Error& error) {
    // One policy for a decoder's failure: the frames returned with it, and
    // all before, are played and drained; then the failure is reported.
    Error decodeError;
    while (!ended_ && !stage_->full()) {
        std::size_t frames = decoder_->read(buffer_.get(), kBlockFrames, decodeError);
        if (frames > 0 && !stage_->push(buffer_.get(), frames, decoder_->format(), error)) return false;
        ended_ = frames == 0 || decodeError.failed();
    }
    if (stage_->full() && !ended_) trace("cut after %lld s of sound", static_cast<long long>(kMaxPlayingSeconds));
    ended_ = true;
    if (!stage_->finish(error) || !output_->drain(error)) return false;
    if (decodeError.failed()) {
        error = decodeError;
        return false;
    }
    return true;
}

}  // namespace mm
