#include "mm/decode/mp3/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>

#include "mm/core/trace.h"
#include "mm/decode/mp3/mpeg_frames.h"

namespace mm {
namespace {

// What libmpg123 reads: the file up to the end of its sound. The tags at the
// end (ID3v1, APE) are cut off here, so that none of their bytes, a picture
// among them, can ever be taken for a frame.
struct SoundBytes {
    ByteSource& source;
    std::int64_t end;
    std::int64_t position = 0;
};

mpg123_ssize_t readSound(void* handle, void* buffer, std::size_t size) {
    auto* bytes = static_cast<SoundBytes*>(handle);
    std::int64_t left = bytes->end - bytes->position;
    if (left <= 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
    if (!bytes->source.seek(bytes->position)) return -1;
    std::int64_t got = bytes->source.readFully(buffer, want);
    if (got < 0) return -1;
    bytes->position += got;
    return static_cast<mpg123_ssize_t>(got);
}

off_t seekSound(void* handle, off_t offset, int whence) {
    auto* bytes = static_cast<SoundBytes*>(handle);
    std::int64_t base = whence == SEEK_CUR ? bytes->position : whence == SEEK_END ? bytes->end : 0;
    if (base + offset < 0) return -1;
    bytes->position = base + offset;
    return static_cast<off_t>(bytes->position);
}

// libmpg123 writes its notes ("Trying to resync...") to standard error
// itself, with no way to hand them to a function: they would reach the
// trace as stray lines, so it is kept quiet at every level. Its errors still
// reach the trace through mpg123_strerror where a call fails.
void routeLibraryMessages(mpg123_handle* handle) { mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0); }

// Lets libmpg123 give every rate and channel count as it comes, always as
// 32-bit float, so that it never has to convert (and never fails to: with no
// format to fall back on, it would say so on standard error even when told
// to be quiet).
void allowFloatAtEveryRate(mpg123_handle* handle) {
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    mpg123_format_none(handle);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

class Mp3Decoder final : public Decoder {
public:
    Mp3Decoder(ByteSource& source, std::int64_t end) : bytes_{source, end} {}

    bool open(Error& error);
    StreamFormat format() const override { return format_; }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    // Takes libmpg123's format for the frames that follow; false with
    // `error` set when it is not one this decoder asked for.
    bool takeFormat(Error& error);
    // Ends the sound at a failure of libmpg123's `call`. Returns false.
    bool endWithFailure(const char* call, int result, Error& error);

    SoundBytes bytes_;  // outlives the handle that reads it
    std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
    StreamFormat format_;
    bool formatChanges_ = false;  // the next frames are in a new format
    bool ended_ = false;
};

bool Mp3Decoder::open(Error& error) {
    int result = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &result));
    if (!handle_) return fail(error, kMciReadFailed, "mpg123_new: %s", mpg123_plain_strerror(result));
    mpg123_handle* handle = handle_.get();
    routeLibraryMessages(handle);
    // Gapless: the encoder delay and padding of a LAME/Xing tag are removed.
    // Streams glued together (libmpg123's "Frankenstein" streams) play on:
    // frames past the length a tag announces are sound that is there. A
    // later frame of another rate or channel count starts a new segment,
    // which the layer converts.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_SKIP_ID3V2, 0);
    allowFloatAtEveryRate(handle);
    if (mpg123_replace_reader_handle(handle, readSound, seekSound, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, &bytes_) != MPG123_OK)
        return fail(error, kMciReadFailed, "mpg123_open_handle: %s", mpg123_strerror(handle));
    return takeFormat(error);
}

bool Mp3Decoder::takeFormat(Error& error) {
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK)
        return fail(error, kMciBadFormat, "mpg123_getformat: %s", mpg123_strerror(handle_.get()));
    if (encoding != MPG123_ENC_FLOAT_32)
        return fail(error, kMciBadFormat, "libmpg123 gives encoding 0x%x, not 32-bit float", encoding);
    if (format_.sampleRate != 0 && (rate != format_.sampleRate || channels != format_.channels))
        trace("mp3: the stream changes to %ld Hz, %d channels", rate, channels);
    format_ = {static_cast<int>(rate), channels};
    return true;
}

std::size_t Mp3Decoder::read(float* frames, std::size_t maxFrames, Error& error) {
    while (!ended_) {
        // A new format applies from the first read after the frames before it.
        if (formatChanges_) {
            formatChanges_ = false;
            if (!takeFormat(error)) {
                ended_ = true;
                return 0;
            }
        }
        const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(format_.channels);
        std::size_t done = 0;
        int result =
            mpg123_read(handle_.get(), reinterpret_cast<unsigned char*>(frames), maxFrames * frameBytes, &done);
        if (result == MPG123_NEW_FORMAT)
            formatChanges_ = true;
        else if (result == MPG123_DONE)
            ended_ = true;
        else if (result != MPG123_OK)
            endWithFailure("mpg123_read", result, error);
        if (done >= frameBytes || ended_) return done / frameBytes;
    }
    return 0;
}

bool Mp3Decoder::endWithFailure(const char* call, int result, Error& error) {
    ended_ = true;
    const char* words = result == MPG123_ERR ? mpg123_strerror(handle_.get()) : mpg123_plain_strerror(result);
    return fail(error, kMciReadFailed, "%s: %s", call, words);
}

}  // namespace

std::unique_ptr<Decoder> openMp3Decoder(ByteSource& source, Error& error) {
    std::int64_t end = mpegAudioEnd(source);
    if (end < 0) {
        fail(error, kMciReadFailed, "cannot read the file");
        return nullptr;
    }
    auto decoder = std::make_unique<Mp3Decoder>(source, end);
    if (!decoder->open(error)) return nullptr;
    return decoder;
}

}  // namespace mm
