#include "mm/decode/flac/flac_decoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdint>
#include <string>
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

    // Starts libFLAC on the stream (or the Ogg link) at the source's
    // position and reads its metadata; false with `error` set.
    bool startLink(Error& error);
    // After the last page of an Ogg link, starts the next link; false at the
    // end of the chain (or at a link that does not play, traced).
    bool nextLink();
    // Hands libFLAC the next bytes of the current Ogg link, page by page;
    // returns how many, 0 at the link's end, -1 when the source fails.
    std::int64_t readLink(FLAC__byte* buffer, std::size_t bytes);
    // Reads the next Ogg page into page_; false when the source fails.
    bool readPage();
    // Decodes the next frame into pending_; false at the end of the stream.
    bool decodeFrame(Error& error);
    const char* libraryState() const {
        return FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder_)];
    }

    ByteSource& source_;
    std::int64_t start_;
    FLAC__StreamDecoder* decoder_;
    bool ogg_ = false;
    bool sawStreamInfo_ = false;
    unsigned bits_ = 0;
    StreamFormat info_;    // what the stream's (or link's) STREAMINFO says
    StreamFormat format_;  // of the frames the latest read() returned
    // The samples of the last decoded frame, interleaved, from pendingAt_ on,
    // in pendingFormat_: a frame at another rate starts a new segment.
    std::vector<float> pending_;
    std::size_t pendingAt_ = 0;
    StreamFormat pendingFormat_;
    // Ogg: the page being handed to libFLAC, from pageAt_ on; the serial
    // number of the link's FLAC stream; whether its last page was handed out.
    std::string page_;
    std::size_t pageAt_ = 0;
    std::uint32_t serial_ = 0;
    bool haveSerial_ = false;
    bool linkEnded_ = false;
    // A frame that does not play ends the sound; so does the end of the last
    // link (after which libFLAC is finished).
    bool badFrame_ = false;
    bool ended_ = false;
};

FLAC__StreamDecoderReadStatus FlacDecoder::onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                  void* self) {
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    auto* decoder = static_cast<FlacDecoder*>(self);
    std::int64_t got = decoder->ogg_ ? decoder->readLink(buffer, *bytes) : decoder->source_.read(buffer, *bytes);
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
    auto* decoder = static_cast<FlacDecoder*>(self);
    if (decoder->pageAt_ < decoder->page_.size()) return false;
    return decoder->linkEnded_ || decoder->source_.tell() >= decoder->source_.size();
}

// An Ogg page: "OggS", version, flags, granule (8), serial (4), sequence
// (4), checksum (4), the count of lacing values, the lacing values, then the
// body, as long as their sum.
bool FlacDecoder::readPage() {
    constexpr std::size_t kHeader = 27, kFlagsAt = 5, kSerialAt = 14;
    constexpr unsigned char kLastPage = 0x04;
    page_.assign(kHeader, '\0');
    pageAt_ = 0;
    std::int64_t got = source_.readFully(page_.data(), kHeader);
    if (got < 0) return false;
    page_.resize(static_cast<std::size_t>(got));
    if (page_.size() < kHeader || page_.compare(0, 4, "OggS") != 0) return true;  // libFLAC finds what it can
    auto lacingValues = static_cast<unsigned char>(page_[kHeader - 1]);
    page_.resize(kHeader + lacingValues);
    got = source_.readFully(page_.data() + kHeader, lacingValues);
    if (got < lacingValues) {
        page_.resize(got < 0 ? kHeader : kHeader + static_cast<std::size_t>(got));
        return got >= 0;
    }
    std::size_t body = 0;
    for (std::size_t i = 0; i < lacingValues; ++i) body += static_cast<unsigned char>(page_[kHeader + i]);
    std::size_t headerEnd = page_.size();
    page_.resize(headerEnd + body);
    got = source_.readFully(page_.data() + headerEnd, body);
    if (got < 0) return false;
    page_.resize(headerEnd + static_cast<std::size_t>(got));
    std::uint32_t serial = 0;
    for (std::size_t i = 0; i < 4; ++i)
        serial |= static_cast<std::uint32_t>(static_cast<unsigned char>(page_[kSerialAt + i])) << (8 * i);
    // The link's FLAC stream is the one whose first packet names it (another
    // stream may be multiplexed beside it).
    if (!haveSerial_ && page_.compare(headerEnd, 5,
                                      "\x7f"
                                      "FLAC") == 0) {
        serial_ = serial;
        haveSerial_ = true;
    }
    // The last page of the link's FLAC stream: what follows is another link.
    if (haveSerial_ && serial == serial_ && (page_[kFlagsAt] & kLastPage) != 0) linkEnded_ = true;
    return true;
}

std::int64_t FlacDecoder::readLink(FLAC__byte* buffer, std::size_t bytes) {
    if (pageAt_ == page_.size()) {
        if (linkEnded_) return 0;
        if (!readPage()) return -1;
    }
    std::size_t take = std::min(bytes, page_.size() - pageAt_);
    std::copy_n(page_.data() + pageAt_, take, buffer);
    pageAt_ += take;
    return static_cast<std::int64_t>(take);
}

void FlacDecoder::onMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || decoder->sawStreamInfo_) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    decoder->sawStreamInfo_ = true;
    decoder->bits_ = info.bits_per_sample;
    decoder->info_ = {static_cast<int>(info.sample_rate), static_cast<int>(info.channels)};
}

FLAC__StreamDecoderWriteStatus FlacDecoder::onWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                    const FLAC__int32* const channels[], void* self) {
    auto* decoder = static_cast<FlacDecoder*>(self);
    const FLAC__FrameHeader& header = frame->header;
    // A frame at another rate or with other channels than the last starts a
    // new segment; one outside what plays ends the sound.
    StreamFormat format{static_cast<int>(header.sample_rate), static_cast<int>(header.channels)};
    if (header.channels > kMaxFlacChannels || header.bits_per_sample < kMinBits || header.bits_per_sample > kMaxBits ||
        !isPlayableFormat(format)) {
        trace("flac: a frame of %u Hz, %u channels, %u bits does not play", header.sample_rate, header.channels,
              header.bits_per_sample);
        decoder->badFrame_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    decoder->pendingFormat_ = format;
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

bool FlacDecoder::startLink(Error& error) {
    sawStreamInfo_ = false;
    haveSerial_ = linkEnded_ = false;
    auto init = ogg_ ? FLAC__stream_decoder_init_ogg_stream : FLAC__stream_decoder_init_stream;
    FLAC__StreamDecoderInitStatus status =
        init(decoder_, onRead, onSeek, onTell, onLength, onEof, onWrite, onMetadata, onError, this);
    if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return fail(error, kMciBadFormat, "FLAC__stream_decoder_init_%sstream: %s", ogg_ ? "ogg_" : "",
                    FLAC__StreamDecoderInitStatusString[status]);
    // A stream may end right after its metadata (then it holds no frames).
    bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder_);
    if (!sawStreamInfo_ || (!read && FLAC__stream_decoder_get_state(decoder_) != FLAC__STREAM_DECODER_END_OF_STREAM))
        return fail(error, kMciBadFormat, "FLAC__stream_decoder_process_until_end_of_metadata: %s", libraryState());
    if (bits_ < kMinBits || bits_ > kMaxBits || info_.channels > static_cast<int>(kMaxFlacChannels) ||
        !isPlayableFormat(info_))
        return fail(error, kMciBadFormat, "%d Hz, %d channels of %u bits is outside what plays", info_.sampleRate,
                    info_.channels, bits_);
    return true;
}

bool FlacDecoder::open(bool ogg, Error& error) {
    if (decoder_ == nullptr) return fail(error, kMciOutOfMemory, "FLAC__stream_decoder_new failed");
    if (!source_.seek(start_))
        return fail(error, kMciReadFailed, "cannot seek to the stream at %lld", static_cast<long long>(start_));
    ogg_ = ogg;
    if (!startLink(error)) return false;
    // The frames decide the length, whatever STREAMINFO's total says (0 is
    // "not given", from an encoder that could not go back to write it).
    if (!decodeFrame(error)) return error.failed() ? false : fail(error, kMciNoSound, "the stream holds no frames");
    format_ = pendingFormat_;
    return true;
}

bool FlacDecoder::nextLink() {
    // libFLAC reads one logical stream; a chain's next link is another.
    FLAC__stream_decoder_finish(decoder_);
    if (source_.tell() >= source_.size()) return false;
    Error error;
    if (startLink(error)) return true;
    trace("flac: the next link of the chain does not play: %s", error.reason);
    return false;
}

bool FlacDecoder::decodeFrame(Error& error) {
    pending_.clear();
    pendingAt_ = 0;
    while (pending_.empty()) {
        FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
            if (ogg_ && linkEnded_ && nextLink()) continue;
            ended_ = true;
        }
        if (ended_ || badFrame_) return false;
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
    std::size_t done = 0;
    while (done < maxFrames) {
        // The frames before a failure come back with it.
        if (pendingAt_ == pending_.size() && !decodeFrame(error)) break;
        if (!pendingFormat_.sameShape(format_)) {
            // A frame of another format: it starts the next read.
            if (done > 0) break;
            format_ = pendingFormat_;
        }
        auto channels = static_cast<std::size_t>(format_.channels);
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
