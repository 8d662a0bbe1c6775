/*
 * Wraps libmpcdec as a Decoder. The mpc_reader callbacks send the library's reads, seeks, tells
 * and size queries to the caller's ByteSource, whose address reader_ holds. openMusepackDecoder
 * rewinds the source and calls open(), which builds the demuxer, checks the channel count and
 * decodes the first frame, so a stream with no samples is refused before any read. read() copies
 * interleaved floats out of samples_ and refills it one frame at a time through decodeFrame(). A
 * decode failure or the end mark sets ended_, after which read() returns only what it already
 * copied.
 */
#include "mm/decode/musepack/musepack_decoder.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "mm/core/trace.h"

namespace mm {
namespace {

// libmpcdec keeps its reader, so the reader lives in the decoder.
ByteSource& sourceOf(mpc_reader* reader) { return *static_cast<ByteSource*>(reader->data); }

// A failed read reports 0 bytes to libmpcdec, the same as the end of the data; a size of 0 or less
// reads nothing.
mpc_int32_t readBytes(mpc_reader* reader, void* buffer, mpc_int32_t size) {
    if (size <= 0) return 0;
    std::int64_t got = sourceOf(reader).readFully(buffer, static_cast<std::size_t>(size));
    return got < 0 ? 0 : static_cast<mpc_int32_t>(got);
}

mpc_bool_t seekTo(mpc_reader* reader, mpc_int32_t offset) { return sourceOf(reader).seek(offset); }

// libmpcdec counts bytes in 32 bits: a larger file reads as that large.
mpc_int32_t clamp32(std::int64_t value) {
    // Values below 0 become 0 and values above 2147483647 are capped there, so a 3 GiB size reads
    // as 2147483647.
    return static_cast<mpc_int32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<mpc_int32_t>::max()));
}

mpc_int32_t tellAt(mpc_reader* reader) { return clamp32(sourceOf(reader).tell()); }
mpc_int32_t sizeOf(mpc_reader* reader) { return clamp32(sourceOf(reader).size()); }
// Tells libmpcdec that every source can seek; seekTo's own result still reports each failure.
mpc_bool_t canSeek(mpc_reader*) { return MPC_TRUE; }

// Frames are copied out as they are: libmpcdec is built to decode to float.
static_assert(std::is_same_v<MPC_SAMPLE_FORMAT, float>);

class MusepackDecoder final : public Decoder {
public:
    // The callbacks and the source pointer are listed in the order mpc_reader declares its fields;
    // the source must outlive the decoder.
    explicit MusepackDecoder(ByteSource& source) : reader_{readBytes, seekTo, tellAt, sizeOf, canSeek, &source} {}
    ~MusepackDecoder() override {
        // demux_ stays null when mpc_demux_init refused the stream, so only a built demuxer is
        // freed.
        if (demux_ != nullptr) mpc_demux_exit(demux_);
    }
    MusepackDecoder(const MusepackDecoder&) = delete;
    MusepackDecoder& operator=(const MusepackDecoder&) = delete;

    // Reads the stream header; false with `error` set.
    bool open(Error& error);

    StreamFormat format() const override { return format_; }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    // Decodes the next frame with samples into frame_; false at the end.
    bool decodeFrame();

    mpc_reader reader_;
    mpc_demux* demux_ = nullptr;
    StreamFormat format_;
    MPC_SAMPLE_FORMAT samples_[MPC_DECODER_BUFFER_LENGTH] = {};
    std::size_t frameSamples_ = 0;  // frames in samples_
    std::size_t frameAt_ = 0;       // of them, the first not yet read
    // Once set, decodeFrame returns false at once and libmpcdec is never asked again.
    bool ended_ = false;
};

bool MusepackDecoder::open(Error& error) {
    demux_ = mpc_demux_init(&reader_);
    if (demux_ == nullptr) return fail(error, kMciBadFormat, "libmpcdec refuses it: no stream header it reads");
    mpc_streaminfo info;
    mpc_demux_get_info(demux_, &info);
    trace("musepack: SV%u, %u Hz, %u channels, %llu samples after %llu of beginning silence", info.stream_version,
          info.sample_freq, info.channels, static_cast<unsigned long long>(info.samples),
          static_cast<unsigned long long>(info.beg_silence));
    // libmpcdec's frame buffer has room for two channels.
    if (info.channels < 1 || info.channels > 2)
        return fail(error, kMciBadFormat, "musepack: %u channels; libmpcdec decodes 1 or 2", info.channels);
    format_ = {static_cast<int>(info.sample_freq), static_cast<int>(info.channels)};
    // Decoding here makes an empty stream fail at open rather than on the first read, and leaves
    // samples_ ready for read().
    if (!decodeFrame()) return fail(error, kMciNoSound, "musepack: the stream holds no samples");
    return true;
}

bool MusepackDecoder::decodeFrame() {
    while (!ended_) {
        // A fresh frame info for each call, pointed at samples_, so libmpcdec decodes straight
        // into the buffer read() copies from.
        mpc_frame_info frame{};
        frame.buffer = samples_;
        if (mpc_demux_decode(demux_, &frame) != MPC_STATUS_OK) {
            trace("musepack: mpc_demux_decode failed (a broken or cut frame); the sound ends here");
            ended_ = true;
        } else if (frame.bits == -1) {
            ended_ = true;
        } else if (frame.samples > 0) {
            frameSamples_ = frame.samples;
            frameAt_ = 0;
            return true;
        }
    }
    return false;
}

std::size_t MusepackDecoder::read(float* frames, std::size_t maxFrames, Error&) {
    auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t done = 0;
    while (done < maxFrames) {
        // Refill only when the current frame is used up; at the end the loop stops, possibly with
        // fewer than maxFrames.
        if (frameAt_ == frameSamples_ && !decodeFrame()) break;
        // With maxFrames 4096 and frameAt_ 1000 of 1152, this takes 152 frames, then the next pass
        // decodes a new frame.
        std::size_t take = std::min(maxFrames - done, frameSamples_ - frameAt_);
        // Offsets count frames, so each is multiplied by channels to index the interleaved floats.
        std::memcpy(frames + done * channels, samples_ + frameAt_ * channels, take * channels * sizeof(float));
        frameAt_ += take;
        done += take;
    }
    return done;
}

}  // namespace

std::unique_ptr<Decoder> openMusepackDecoder(ByteSource& source, Error& error) {
    // The source is rewound to 0 before libmpcdec reads the stream header.
    if (!source.seek(0)) return fail(error, kMciReadFailed, "musepack: cannot seek to the start"), nullptr;
    auto decoder = std::make_unique<MusepackDecoder>(source);
    // open() has already set error; returning destroys the decoder and any demuxer it built.
    if (!decoder->open(error)) return nullptr;
    return decoder;
}

}  // namespace mm
