#include "mm/decode/sndfile/sndfile_decoder.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/library_output.h"
#include "mm/decode/sndfile/container_fixes.h"

namespace mm {
namespace {

// libsndfile reads through these, so the decoder is fed from any ByteSource,
// shown as a ContainerFixes shows it, at a position of its own.
struct LibraryView {
    ByteSource& source;
    const ContainerFixes& fixes;
    std::int64_t position = 0;
};

LibraryView& viewOf(void* user) { return *static_cast<LibraryView*>(user); }

sf_count_t sourceLength(void* user) { return viewOf(user).fixes.shownSize(viewOf(user).source); }

sf_count_t sourceSeek(sf_count_t offset, int whence, void* user) {
    LibraryView& view = viewOf(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = view.position;
    else if (whence == SEEK_END)
        base = view.fixes.shownSize(view.source);
    if (base + offset < 0) return -1;
    view.position = base + offset;
    return view.position;
}

sf_count_t sourceRead(void* buffer, sf_count_t count, void* user) {
    if (count <= 0) return 0;
    LibraryView& view = viewOf(user);
    std::int64_t got = view.fixes.read(view.source, view.position, static_cast<unsigned char*>(buffer),
                                       static_cast<std::size_t>(count));
    if (got <= 0) return 0;
    view.position += got;
    return got;
}

sf_count_t sourceWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t sourceTell(void* user) { return viewOf(user).position; }

SF_VIRTUAL_IO kSourceIo = {sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};

// libsndfile 1.2 prints to standard output when it meets some broken data
// (ALAC packets: "alac_pakt_read_decode ... Ooops!"): its calls run with
// standard output routed (mm/decode/common/library_output.h).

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

bool isPlayedKind(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_AU:
        case SF_FORMAT_CAF:
        case SF_FORMAT_SVX:
            return true;
        default:
            return false;
    }
}

class SndfileDecoder final : public Decoder {
public:
    SndfileDecoder(ByteSource& source, const ContainerFixes& fixes) : fixes_(fixes), view_{source, fixes_} {}
    ~SndfileDecoder() override {
        LibraryOutputRouted routed(STDOUT_FILENO, LibraryLevel::kWarning);
        if (file_ != nullptr) sf_close(file_);
    }
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    // Opens the file through libsndfile; false with `error` set.
    bool open(Error& error) {
        if (fixes_.nothingToPlay != nullptr) return fail(error, kMciNoSound, "%s", fixes_.nothingToPlay);
        {
            LibraryOutputRouted routed(STDOUT_FILENO, LibraryLevel::kWarning);
            file_ = sf_open_virtual(&kSourceIo, SFM_READ, &info_, &view_);
        }
        traceParseLog(file_);
        if (file_ == nullptr) return fail(error, kMciBadFormat, "sf_open_virtual: %s", sf_strerror(nullptr));
        if (!isPlayedKind(info_.format))
            return fail(error, kMciUnsupportedContent, "libsndfile reads it as format 0x%x, which is not one of ours",
                        info_.format);
        if (info_.channels < 1 || info_.channels > kMaxChannels || info_.samplerate < kMinSampleRate ||
            info_.samplerate > kMaxSampleRate)
            return fail(error, kMciBadFormat, "%d Hz with %d channels is outside what plays", info_.samplerate,
                        info_.channels);
        framesLeft_ = fixes_.framesHeld(info_.channels);
        if (info_.frames == 0 || framesLeft_ == 0) return fail(error, kMciNoSound, "the file holds no sound frames");
        format_ = {info_.samplerate, info_.channels};
        fixes_.nameSpeakers(format_);
        return true;
    }

    StreamFormat format() const override { return format_; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        if (framesLeft_ >= 0) maxFrames = static_cast<std::size_t>(std::min<std::int64_t>(framesLeft_, maxFrames));
        if (maxFrames == 0) return 0;
        // A header may claim more frames than the file holds (a truncated
        // download, a file still being written); libsndfile then returns
        // short counts and finally 0, which ends the sound where the data ends.
        sf_count_t got;
        {
            LibraryOutputRouted routed(STDOUT_FILENO, LibraryLevel::kWarning);
            got = sf_readf_float(file_, frames, static_cast<sf_count_t>(maxFrames));
        }
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            fail(error, kMciReadFailed, "libsndfile: %s", sf_strerror(file_));
            return 0;
        }
        if (framesLeft_ >= 0) framesLeft_ -= got;
        return static_cast<std::size_t>(got);
    }

private:
    ContainerFixes fixes_;
    LibraryView view_;
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    StreamFormat format_;
    std::int64_t framesLeft_ = -1;  // -1: as many as libsndfile returns
};

}  // namespace

std::unique_ptr<Decoder> openSndfileDecoder(ByteSource& source, Error& error) {
    auto decoder = std::make_unique<SndfileDecoder>(source, findContainerFixes(source));
    source.seek(0);
    if (!decoder->open(error)) return nullptr;
    return decoder;
}

}  // namespace mm
