#include "mm/mci/device.h"

#include "mm/core/module_abi.h"
#include "mm/mci/modules.h"
#include "mm/output/select.h"

namespace mm {
namespace {

// Frames handed from decoder to output at a time: small enough to keep
// memory flat, large enough that per-call costs vanish.
constexpr std::size_t kBlockFrames = 4096;

const char* decoderModule(FileKind kind) {
    switch (kind) {
        case FileKind::Wave: return "velto-wav";
        case FileKind::Voice: return "velto-voc";
        case FileKind::Midi: return "velto-midi";
        case FileKind::Unknown: break;
    }
    return nullptr;
}

std::unique_ptr<Decoder> openModuleDecoder(FileKind kind, ByteSource& source, Error& error) {
    auto open = reinterpret_cast<OpenDecoderFunction>(
        moduleSymbol(decoderModule(kind), VELTO_OPEN_DECODER_SYMBOL, error));
    if (open == nullptr) return nullptr;
    return std::unique_ptr<Decoder>(open(source, error));
}

}  // namespace

DeviceFactories moduleFactories() { return {openModuleDecoder, openConfiguredOutput}; }

std::unique_ptr<Device> Device::open(const std::string& path, const DeviceFactories& factories, Error& error) {
    std::unique_ptr<Device> device(new Device);
    device->source_ = FileSource::open(path.c_str(), error);
    if (!device->source_) return nullptr;

    unsigned char head[kSniffBytes];
    std::int64_t got = device->source_->readFully(head, sizeof head);
    if (got < 0) {
        fail(error, kMciReadFailed, "%s: cannot read", path.c_str());
        return nullptr;
    }
    FileKind kind = sniffKind(head, static_cast<std::size_t>(got));
    if (kind == FileKind::Unknown) {
        fail(error, kMciUnsupportedContent, "%s: not a WAV, VOC or MIDI file", path.c_str());
        return nullptr;
    }
    device->source_->seek(0);

    device->decoder_ = factories.openDecoder(kind, *device->source_, error);
    if (!device->decoder_) {
        addContext(error, "%s (%s)", path.c_str(), fileKindName(kind));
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
    return device;
}

bool Device::play(Error& error) {
    Error decodeError;
    while (!ended_) {
        std::size_t frames = decoder_->read(buffer_.data(), kBlockFrames, decodeError);
        if (frames == 0) {
            ended_ = true;
            break;
        }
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
