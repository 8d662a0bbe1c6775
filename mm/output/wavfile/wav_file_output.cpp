// The file backend: writes exactly the frames it is given to a 32-bit float
// WAV file at the stream's own rate and channel count, as fast as it can.
// Files past 4 GiB become RF64; smaller ones stay plain WAV.
//
// Only a regular file is written: a FIFO would block the open until a
// reader came (forever, when none does), and a device or socket cannot take
// the header's final sizes.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Opens `path` for writing, created or emptied, without ever blocking.
// Returns the descriptor, or -1 with `error` set when the path cannot be
// opened or is not a regular file.
int openRegularFile(const char* path, Error& error) {
    // O_NONBLOCK makes a FIFO without a reader fail at once instead of
    // waiting; nothing is truncated before the file is known to be regular.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(error, kMciNoAudioOutput, "wav output %s: open: %s", path, std::strerror(errno));
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        fail(error, kMciNoAudioOutput, "wav output %s: not a regular file", path);
        return -1;
    }
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
        fail(error, kMciNoAudioOutput, "wav output %s: %s", path, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace
}  // namespace mm

static std::unique_ptr<mm::Output> openOutput(const mm::OutputRequest& request, mm::Error& error) {
    SF_INFO info{};
    info.samplerate = request.format.sampleRate;
    info.channels = request.format.channels;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    int fd = mm::openRegularFile(request.argument, error);
    if (fd < 0) return nullptr;
    // libsndfile closes the descriptor with the file, or at once when the
    // open fails.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        mm::fail(error, kMciNoAudioOutput, "wav output %s: %s", request.argument, sf_strerror(nullptr));
        return nullptr;
    }
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Float data goes out as it came in: no clipping, no scaling.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    return std::make_unique<mm::WavFileOutput>(file);
}

VELTO_OUTPUT_MODULE(openOutput)
