// The file backend: writes exactly the frames it is given to a 32-bit float
// WAV file at the stream's own rate and channel count, as fast as it can.
// Files past 4 GiB become RF64; smaller ones stay plain WAV.
#include <sndfile.h>

#include "mm/core/module_abi.h"

namespace mm {
namespace {

class WavFileOutput final : public Output {
public:
    explicit WavFileOutput(SNDFILE* file) : file_(file) {}
    ~WavFileOutput() override { sf_close(file_); }
    WavFileOutput(const WavFileOutput&) = delete;
    WavFileOutput& operator=(const WavFileOutput&) = delete;

    bool write(const float* frames, std::size_t count, Error& error) override {
        sf_count_t written = sf_writef_float(file_, frames, static_cast<sf_count_t>(count));
        if (written != static_cast<sf_count_t>(count))
            return fail(error, kMciOutputFailed, "wav output: %s", sf_strerror(file_));
        return true;
    }

    bool drain(Error& error) override {
        // Brings the header's sizes up to date and the data to the disk's cache.
        sf_write_sync(file_);
        if (sf_error(file_) != SF_ERR_NO_ERROR)
            return fail(error, kMciOutputFailed, "wav output: %s", sf_strerror(file_));
        return true;
    }

private:
    SNDFILE* file_;
};

}  // namespace
}  // namespace mm

static mm::Output* openOutput(const mm::OutputRequest& request, mm::Error& error) {
    SF_INFO info{};
    info.samplerate = request.format.sampleRate;
    info.channels = request.format.channels;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(request.argument, SFM_WRITE, &info);
    if (file == nullptr) {
        mm::fail(error, kMciNoAudioOutput, "wav output %s: %s", request.argument, sf_strerror(nullptr));
        return nullptr;
    }
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Float data goes out as it came in: no clipping, no scaling.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    return new mm::WavFileOutput(file);
}

VELTO_OUTPUT_MODULE(openOutput)
