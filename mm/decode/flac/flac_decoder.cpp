#include "mm/decode/flac/flac_decoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/id3v2.h"

namespace mm {
namespace {

constexpr unsigned kMinBits = 4;
constexpr unsigned kMaxBits = 32;
constexpr unsigned kMaxFlacChannels = 8;

class FlacDecoder final : public Decoder {
public:
    // The stream starts at `start` of `source`, past any ID3v2 tags.
    FlacDecoder(ByteSource& source, std::int64_t start)
        : source_(source), start_(start), decoder_(FLAC__stream_decoder_new()) {}
    ~FlacDecoder() override {
        if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
    }
    FlacDecoder(const FlacDecoder&) = delete;
    FlacDecoder& operator=(const FlacDecoder&) = delete;

    // Reads the metadata up to the first frame; false with `error` set.
    bool open(bool ogg, Error& error);

    StreamFormat format() const override { return format_; }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                void* self);
    static FLAC__StreamDecoderSeekStatus onSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamDecoderTellStatus onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
    static FLAC__StreamDecoderLengthStatus onLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* self);
    static FLAC__bool onEof(const FLAC__StreamDecoder*, void* self);
    static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                  const FLAC__int32* const channels[], void* self);
    static void onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self);
    static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self);

    // Decodes the next frame into pending_; false at the end of the stream.
    bool decodeFrame(Error& error);
    const char* libraryState() const {
        return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)];
    }

    ByteSource& source_;
    std::int64_t start_;
    FLAC__StreamDecoder* decoder_;
    bool sawStreamInfo_ = false;
    unsigned bits_ = 0;
    StreamFormat format_;
    // The samples of the last decoded frame, interleaved, from pendingAt_ on.
    std::vector<float> pending_;
    std::size_t pendingAt_ = 0;
    // A frame that does not fit the stream's format ends the sound.
    bool badFrame_ = false;
};

FLAC__StreamDecoderReadStatus FlacDecoder::onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                  void* self) {
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    std::int64_t got = static_cast<FlacDecoder*>(self)->source_.read(buffer, *bytes);
    if (got < 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    *bytes = static_cast<size_t>(got);
    return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FlacDecoder::onSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    bool moved = decoder->source_.seek(decoder->start_ + static_cast<std::int64_t>(offset));
    return moved ? FLAC__STREAM_DECODER_SEEK_STATUS_OK : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FlacDecoder::onTell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    *offset = static_cast<FLAC__uint64>(decoder->source_.tell() - decoder->start_);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacDecoder::onLength(const FLAC__StreamDecoder*, FLAC__uint64* length, void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    *length = static_cast<FLAC__uint64>(std::max<std::int64_t>(0, decoder->source_.size() - decoder->start_));
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacDecoder::onEof(const FLAC__StreamDecoder*, void* self) {
    ByteSource& source = static_cast<FlacDecoder*>(self)->source_;
    return source.tell() >= source.size();
}

void FlacDecoder::onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || decoder->sawStreamInfo_) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    decoder->sawStreamInfo_ = true;
    decoder->bits_ = info.bits_per_sample;
    decoder->format_ = {static_cast<int>(info.sample_rate), static_cast<int>(info.channels)};
}

FLAC__StreamDecoderWriteStatus FlacDecoder::onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const channels[], void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    const FLAC__FrameHeader& header = frame->header;
    if (static_cast<int>(header.channels) != decoder->format_.channels || header.bits_per_sample < kMinBits ||
        header.bits_per_sample > kMaxBits) {
        trace("flac: a frame of %u channels, %u bits in a stream of %d channels", header.channels,
              header.bits_per_sample, decoder->format_.channels);
        decoder->badFrame_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // One rounding, from the exact quotient: the same float libsndfile
    // makes of the sample.
    double scale = 1.0 / static_cast<double>(1ULL << (header.bits_per_sample - 1));
    std::size_t count = header.channels;
    decoder->pending_.resize(header.blocksize * count);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < header.blocksize; ++i)
            decoder->pending_[i * count + c] = static_cast<float>(channels[c][i] * scale);
    decoder->pendingAt_ = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void*) {
    // libFLAC goes on with the next frame it finds.
    trace("flac: %s", FLAC__StreamDecoderErrorStatusString[status]);
}

bool FlacDecoder::open(bool ogg, Error& error) {
    if (decoder_ == nullptr) return fail(error, kMciOutOfMemory, "FLAC__stream_decoder_new failed");
    if (!source_.seek(start_))
        return fail(error, kMciReadFailed, "cannot seek to the stream at %lld", static_cast<long long>(start_));
    auto init = ogg ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    FLAC__StreamDecoderInitStatus status =
        init(decoder_, onRead, onSeek, onTell, onLength, onEof, onWrite, onMetadata, onError, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return fail(error, kMciBadFormat, "FLAC__stream_decoder_init_%sstream: %s", ogg ? "ogg_" : "",
                    FLAC__StreamDecoderInitStatusString[status]);
    // A stream may end right after its metadata (then it holds no frames).
    bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder_);
    if (!sawStreamInfo_ || (!read && FLAC__stream_decoder_get_state(decoder_) != FLAC__STREAM_DECODER_END_OF_STREAM))
        return fail(error, kMciBadFormat, "FLAC__stream_decoder_process_until_end_of_metadata: %s", libraryState());
    if (bits_ < kMinBits || bits_ > kMaxBits || format_.channels > static_cast<int>(kMaxFlacChannels) ||
        !isPlayableFormat(format_))
        return fail(error, kMciBadFormat, "%d Hz, %d channels of %u bits is outside what plays", format_.sampleRate,
                    format_.channels, bits_);
    // The frames decide the length, whatever STREAMINFO's total says (0 is
    // "not given", from an encoder that could not go back to write it).
    if (!decodeFrame(error)) return error.failed() ? false : fail(error, kMciNoSound, "the stream holds no frames");
    return true;
}

bool FlacDecoder::decodeFrame(Error& error) {
    pending_.clear();
    pendingAt_ = 0;
    while (pending_.empty()) {
        FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || badFrame_) return false;
        if (!FLAC__stream_decoder_process_single(decoder_)) {
            if (badFrame_) return false;
            // A read that failed: a file that breaks mid-way plays what came before.
            fail(error, kMciReadFailed, "FLAC__stream_decoder_process_single: %s", libraryState());
            return false;
        }
    }
    return true;
}

std::size_t FlacDecoder::read(float* frames, std::size_t maxFrames, Error& error) {
    auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t done = 0;
    while (done < maxFrames) {
        if (pendingAt_ == pending_.size() && !decodeFrame(error)) {
            // The frames before a failure play; the next call reports it.
            if (done > 0) error = Error{};
            break;
        }
        std::size_t take = std::min(maxFrames - done, (pending_.size() - pendingAt_) / channels);
        std::copy_n(pending_.begin() + static_cast<long>(pendingAt_), take * channels, frames + done * channels);
        pendingAt_ += take * channels;
        done += take;
    }
    return done;
}

// Ogg FLAC's pages start with "OggS"; a native stream never does.
bool isOgg(ByteSource& source, std::int64_t start) {
    char magic[4];
    return source.seek(start) && source.readFully(magic, sizeof magic) == 4 && std::equal(magic, magic + 4, "OggS");
}

}  // namespace

std::unique_ptr<Decoder> openFlacDecoder(ByteSource& source, Error& error) {
    // libFLAC itself skips one ID3v2 tag only.
    std::int64_t start = skipId3v2Tags(source, 0);
    bool ogg = isOgg(source, start);
    auto decoder = std::make_unique<FlacDecoder>(source, start);
    if (!decoder->open(ogg, error)) return nullptr;
    return decoder;
}

}  // namespace mm
