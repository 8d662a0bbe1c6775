// An open device: one file, the decoder for its kind, an output stream in
// the first segment's format (as far as the output takes it), and the
// conversion stage between them. Data flows one way: source -> decoder ->
// stage -> output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mm/convert/conversion_stage.h"
#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"
#include "mm/core/output.h"
#include "mm/decode/recognition.h"

namespace mm {

// Where a device gets its decoder, its output and its rate converters; the
// interpreter's tests put in-memory fakes here.
struct DeviceFactories {
    std::function<std::unique_ptr<Decoder>(const DecoderRow& kind, ByteSource& source, Error& error)> openDecoder;
    // Opens a stream of `format`, lowering its rate to the output's limit
    // where it must; `format` is then the stream's.
    std::function<std::unique_ptr<Output>(StreamFormat& format, Error& error)> openOutput;
    ResamplerFactory openResampler;
};

// The real ones: decoders, backends and the rate converter from the layer's
// modules, the output chosen by the VELTO_OUTPUT setting.
DeviceFactories moduleFactories();

class Device {
public:
    // Opens `path`, picks the decoder from the content, checks the format and
    // opens the output. Returns nullptr with `error` set on any failure.
    static std::unique_ptr<Device> open(const std::string& path, const DeviceFactories& factories, Error& error);

    // Plays from the current position to the end and drains the output.
    // A decoding failure still plays and drains what was decoded up to it,
    // then fails.
    // Whatever the file, at most kMaxPlayingSeconds are played.
    bool play(Error& error);

    // The longest any file plays: a file whose loops or lengths would run on
    // for days is cut here, so that playing always ends.
    static constexpr std::int64_t kMaxPlayingSeconds = 24 * 60 * 60;

private:
    Device() = default;

    // Declared in the order that destroys the decoder and the output before
    // the source they may still refer to, and the stage before its output.
    std::unique_ptr<ByteSource> source_;
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Output> output_;
    std::unique_ptr<ConversionStage> stage_;
    std::unique_ptr<float[]> buffer_;
    bool ended_ = false;
};

}  // namespace mm
