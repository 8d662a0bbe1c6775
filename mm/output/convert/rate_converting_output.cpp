/*
 * Puts a libsoxr converter in front of another output. Written frames are converted in rounds of
 * at most kBlockFrames output frames into a fixed buffer, and each round is written to the sink
 * before more input is taken. convertRate builds the converter for interleaved 32-bit floats at
 * high quality on one thread and hands it to the output, which deletes it. Draining empties the
 * converter first and then drains the sink, so the stream's tail reaches the sink before its own
 * drain.
 */
#include "mm/output/convert/rate_converting_output.h"

#include <soxr.h>

#include <vector>

namespace mm {
namespace {

// Frames handed to the sink at a time.
constexpr std::size_t kBlockFrames = 4096;

class RateConvertingOutput final : public Output {
public:
    RateConvertingOutput(std::unique_ptr<Output> sink, soxr_t converter, int channels)
        : sink_(std::move(sink)),
          converter_(converter),
          channels_(static_cast<std::size_t>(channels)),
          converted_(kBlockFrames * channels_) {}
    ~RateConvertingOutput() override { soxr_delete(converter_); }
    RateConvertingOutput(const RateConvertingOutput&) = delete;
    RateConvertingOutput& operator=(const RateConvertingOutput&) = delete;

    bool write(const float* frames, std::size_t count, Error& error) override {
        while (count > 0) {
            std::size_t used = 0, produced = 0;
            if (!convert(frames, count, used, produced, error)) return false;
            // A round that neither takes input nor produces output would repeat forever, so it
            // ends the write as a failure.
            if (used == 0 && produced == 0)
                return fail(error, kMciOutputFailed, "rate conversion: libsoxr took no frames");
            // used counts frames and each frame holds one float per channel, so 100 stereo frames
            // move the pointer by 200 floats.
            frames += used * channels_;
            count -= used;
        }
        return true;
    }

    bool drain(Error& error) override {
        // A null input asks libsoxr for what it still holds, until it has
        // nothing left.
        for (;;) {
            std::size_t used = 0, produced = 0;
            if (!convert(nullptr, 0, used, produced, error)) return false;
            // A round that produces nothing means libsoxr holds nothing more; until then each
            // round passes up to kBlockFrames frames to the sink.
            if (produced == 0) break;
        }
        return sink_->drain(error);
    }

private:
    // Runs the converter once and writes what it produced to the sink.
    bool convert(const float* in, std::size_t inFrames, std::size_t& used, std::size_t& produced, Error& error) {
        soxr_error_t failure =
            soxr_process(converter_, in, inFrames, &used, converted_.data(), kBlockFrames, &produced);
        if (failure != nullptr) return fail(error, kMciOutputFailed, "rate conversion: soxr_process: %s", failure);
        // A round that produced nothing skips the sink.
        return produced == 0 || sink_->write(converted_.data(), produced, error);
    }

    std::unique_ptr<Output> sink_;
    soxr_t converter_;
    std::size_t channels_;
    std::vector<float> converted_;
};

}  // namespace

std::unique_ptr<Output> convertRate(std::unique_ptr<Output> sink, int inRate, int outRate, int channels, Error& error) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    soxr_t converter = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &failure, &io, &quality, &runtime);
    if (failure != nullptr || converter == nullptr) {
        // Either sign of failure ends here, and any converter that was returned is deleted so it
        // does not outlive the failure.
        if (converter != nullptr) soxr_delete(converter);
        fail(error, kMciOutputFailed, "rate conversion: soxr_create %d Hz to %d Hz: %s", inRate, outRate,
             failure != nullptr ? failure : "no converter");
        return nullptr;
    }
    return std::make_unique<RateConvertingOutput>(std::move(sink), converter, channels);
}

}  // namespace mm
