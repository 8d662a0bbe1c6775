#include "mm/decode/wav/wav_decoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "mm/core/trace.h"

namespace mm {
namespace {

// libsndfile reads through these, so the decoder is fed from any ByteSource.
sf_count_t sourceLength(void* user) { return static_cast<ByteSource*>(user)->size(); }

sf_count_t sourceSeek(sf_count_t offset, int whence, void* user) {
    auto* source = static_cast<ByteSource*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = source->tell();
    else if (whence == SEEK_END) base = source->size();
    if (!source->seek(base + offset)) return -1;
    return source->tell();
}

sf_count_t sourceRead(void* buffer, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    std::int64_t got = static_cast<ByteSource*>(user)->readFully(buffer, static_cast<std::size_t>(count));
    return got < 0 ? 0 : got;
}

sf_count_t sourceWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t sourceTell(void* user) { return static_cast<ByteSource*>(user)->tell(); }

class WavDecoder final : public Decoder {
public:
    WavDecoder(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
    ~WavDecoder() override { sf_close(file_); }
    WavDecoder(const WavDecoder&) = delete;
    WavDecoder& operator=(const WavDecoder&) = delete;

    StreamFormat format() const override { return {info_.samplerate, info_.channels}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        // A header may claim more frames than the file holds (a truncated
        // download, a file still being written); libsndfile then returns
        // short counts and finally 0, which ends the sound where the data ends.
        sf_count_t got = sf_readf_float(file_, frames, static_cast<sf_count_t>(maxFrames));
        if (got < 0) {
            fail(error, kMciReadFailed, "libsndfile: %s", sf_strerror(file_));
            return 0;
        }
        if (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR) {
            fail(error, kMciReadFailed, "libsndfile: %s", sf_strerror(file_));
            return 0;
        }
        return static_cast<std::size_t>(got);
    }

private:
    SNDFILE* file_;
    SF_INFO info_;
};

SF_VIRTUAL_IO kSourceIo = {sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};

// libsndfile keeps a log of the header it parsed (each chunk and field);
// that is detail for VELTO_TRACE=2. A null file gives the log of the last
// open that failed.
void traceParseLog(SNDFILE* file) {
    if (!traceShows(LibraryLevel::kDebug)) return;
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = std::min(log.find('\n', start), log.size());
        if (end > start) traceLibrary("libsndfile", LibraryLevel::kDebug, log.substr(start, end - start).c_str());
        start = end + 1;
    }
}

}  // namespace

std::unique_ptr<Decoder> openWavDecoder(ByteSource& source, Error& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&kSourceIo, SFM_READ, &info, &source);
    traceParseLog(file);
    if (file == nullptr) {
        fail(error, kMciBadFormat, "sf_open_virtual: %s", sf_strerror(nullptr));
        return nullptr;
    }
    int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_W64) {
        sf_close(file);
        fail(error, kMciUnsupportedContent, "libsndfile reads it, but not as a wave file (format 0x%x)", info.format);
        return nullptr;
    }
    if (info.channels < 1 || info.channels > kMaxChannels || info.samplerate < kMinSampleRate ||
        info.samplerate > kMaxSampleRate) {
        sf_close(file);
        fail(error, kMciBadFormat, "%d Hz with %d channels is outside what plays", info.samplerate, info.channels);
        return nullptr;
    }
    if (info.frames == 0) {
        sf_close(file);
        fail(error, kMciNoSound, "the file holds no sound frames");
        return nullptr;
    }
    return std::make_unique<WavDecoder>(file, info);
}

}  // namespace mm
