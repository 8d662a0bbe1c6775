#include "mm/decode/vorbis/vorbis_decoder.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/vorbis/link_joiner.h"
#include "mm/decode/vorbis/ogg_source_callbacks.h"

namespace mm {
namespace {

// libvorbisfile reads through these, fread/fseek style, so the decoder is
// fed from any ByteSource.
std::size_t sourceRead(void* buffer, std::size_t size, std::size_t count, void* user) {
    std::int64_t got = static_cast<ByteSource*>(user)->readFully(buffer, size * count);
    return got <= 0 || size == 0 ? 0 : static_cast<std::size_t>(got) / size;
}

// The source belongs to the caller.
const ov_callbacks kSourceCallbacks = {sourceRead, seekSource<ogg_int64_t>, nullptr, tellSource<long>};

// libvorbisfile's codes in words.
const char* vorbisReason(long code) {
    switch (code) {
        case OV_EREAD:
            return "a read from the file failed";
        case OV_EFAULT:
            return "internal fault";
        case OV_EIMPL:
            return "a feature it does not implement";
        case OV_EINVAL:
            return "invalid argument";
        case OV_ENOTVORBIS:
            return "not Vorbis data";
        case OV_EBADHEADER:
            return "invalid Vorbis header";
        case OV_EVERSION:
            return "Vorbis version mismatch";
        case OV_EBADLINK:
            return "invalid stream section";
        case OV_ENOSEEK:
            return "stream not seekable";
        default:
            return "unknown error";
    }
}

LinkFormat linkFormat(const vorbis_info* info) { return {static_cast<int>(info->rate), info->channels, true}; }

class VorbisDecoder final : public Decoder {
public:
    VorbisDecoder(std::unique_ptr<OggVorbis_File> file, StreamFormat format, LinkFormat first)
        : file_(std::move(file)), format_(format), joiner_(format, first) {}
    ~VorbisDecoder() override { ov_clear(file_.get()); }
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    StreamFormat format() const override { return format_; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        while (joiner_.empty() && !ended_)
            if (!decodeMore(error)) return 0;
        return joiner_.take(frames, maxFrames);
    }

private:
    // Decodes the next packet, or hands the joiner more of the last one.
    // False on failure.
    bool decodeMore(Error& error) {
        if (chunkLeft_ == 0 && !decodeChunk(error)) return false;
        if (chunkLeft_ == 0) return true;
        chunkStarts_.resize(static_cast<std::size_t>(chunkFormat_.channels));
        for (std::size_t c = 0; c < chunkStarts_.size(); ++c) chunkStarts_[c] = chunk_[c] + chunkDone_;
        std::size_t taken = joiner_.push(chunkStarts_.data(), 1, chunkLeft_, chunkFormat_, error);
        chunkDone_ += taken;
        chunkLeft_ -= taken;
        return taken > 0;
    }

    // Reads the next packet's frames into chunk_; at the end or after a
    // fault, finishes the joiner instead. False on failure.
    bool decodeChunk(Error& error) {
        int link = 0;
        constexpr int kMaxFrames = 4096;
        long got = ov_read_float(file_.get(), &chunk_, kMaxFrames, &link);
        if (got == OV_HOLE) {
            // Pages missing or damaged: what follows plays on.
            trace("vorbis: a gap in the data, skipped");
            return true;
        }
        if (got <= 0) {
            // The end, or a fault after which nothing more decodes: the frames
            // before it have played.
            if (got < 0) trace("vorbis: ov_read_float: %s; the sound ends here", vorbisReason(got));
            ended_ = true;
            return joiner_.finish(error);
        }
        const vorbis_info* info = ov_info(file_.get(), link);
        if (info == nullptr || info->channels < 1 || !isPlayableFormat({static_cast<int>(info->rate), 1})) {
            trace("vorbis: link %d has a format that does not play; the sound ends here", link);
            ended_ = true;
            return joiner_.finish(error);
        }
        chunkFormat_ = linkFormat(info);
        chunkDone_ = 0;
        chunkLeft_ = static_cast<std::size_t>(got);
        return true;
    }

    std::unique_ptr<OggVorbis_File> file_;
    StreamFormat format_;
    LinkJoiner joiner_;
    // The last packet's frames, planar, valid until the next ov_read_float.
    float** chunk_ = nullptr;
    LinkFormat chunkFormat_;
    std::size_t chunkDone_ = 0, chunkLeft_ = 0;
    std::vector<const float*> chunkStarts_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> openVorbisDecoder(ByteSource& source, Error& error) {
    auto file = std::make_unique<OggVorbis_File>();
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start"), nullptr;
    int opened = ov_open_callbacks(&source, file.get(), nullptr, 0, kSourceCallbacks);
    if (opened != 0) {
        // ov_open_callbacks has cleared the file on failure.
        fail(error, kMciBadFormat, "libvorbisfile refuses it: ov_open_callbacks: %s", vorbisReason(opened));
        return nullptr;
    }
    const vorbis_info* info = ov_info(file.get(), 0);
    StreamFormat format{info != nullptr ? static_cast<int>(info->rate) : 0, info != nullptr ? info->channels : 0};
    if (!isPlayableFormat(format)) {
        ov_clear(file.get());
        fail(error, kMciBadFormat, "%d Hz with %d channels is outside what plays", format.sampleRate, format.channels);
        return nullptr;
    }
    // libvorbisfile 1.3.7 fault: after opening a chained file whose first
    // link is short (a few kilobytes), decoding starts at the second link and
    // the first is never heard. Seeking back to the first byte brings it back.
    int rewound = ov_raw_seek(file.get(), 0);
    if (rewound != 0) {
        ov_clear(file.get());
        fail(error, kMciBadFormat, "libvorbisfile: ov_raw_seek to the start: %s", vorbisReason(rewound));
        return nullptr;
    }
    if (ov_pcm_total(file.get(), -1) == 0) {
        ov_clear(file.get());
        fail(error, kMciNoSound, "the file holds no sound frames");
        return nullptr;
    }
    trace("vorbis: %d Hz, %d channels, %ld link(s)", format.sampleRate, format.channels, ov_streams(file.get()));
    return std::make_unique<VorbisDecoder>(std::move(file), format, linkFormat(info));
}

}  // namespace mm
