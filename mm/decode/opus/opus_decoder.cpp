#include "mm/decode/opus/opus_decoder.h"

#include <opus/opus.h>
#include <opus/opusfile.h>

#include <cstdio>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/vorbis/link_joiner.h"
#include "mm/decode/vorbis/ogg_source_callbacks.h"

namespace mm {
namespace {

// Opus always decodes at 48 kHz, whatever rate the encoder was given.
constexpr int kOpusRate = 48000;
// opusfile asks for room for 120 ms per channel, the longest packet.
constexpr std::size_t kPacketFrames = 5760;

// libopusfile reads through these, so the decoder is fed from any ByteSource.
int sourceRead(void* user, unsigned char* buffer, int size) {
    if (size <= 0) return 0;
    std::int64_t got = static_cast<ByteSource*>(user)->readFully(buffer, static_cast<std::size_t>(size));
    return got < 0 ? -1 : static_cast<int>(got);
}

// The source belongs to the caller.
const OpusFileCallbacks kSourceCallbacks = {sourceRead, seekSource<opus_int64>, tellSource<opus_int64>, nullptr};

// libopusfile's codes in words.
const char* opusReason(int code) {
    switch (code) {
        case OP_FALSE:
            return "no data";
        case OP_EREAD:
            return "a read from the file failed";
        case OP_EFAULT:
            return "internal fault";
        case OP_EIMPL:
            return "a feature it does not implement";
        case OP_EINVAL:
            return "invalid argument";
        case OP_ENOTFORMAT:
            return "not Opus data";
        case OP_EBADHEADER:
            return "invalid Opus header";
        case OP_EVERSION:
            return "unknown Opus header version";
        case OP_ENOTAUDIO:
            return "not audio";
        case OP_EBADPACKET:
            return "invalid packet";
        case OP_EBADLINK:
            return "invalid stream link";
        case OP_EBADTIMESTAMP:
            return "invalid timestamp";
        default:
            return "unknown error";
    }
}

LinkFormat linkFormat(const OpusHead* head) {
    // Families 0 and 1 order channels as Vorbis does; 255 and others are
    // channels of no known layout.
    return {kOpusRate, head->channel_count, head->mapping_family <= 1};
}

class OggOpusDecoder final : public Decoder {
public:
    OggOpusDecoder(OggOpusFile* file, StreamFormat format, LinkFormat first)
        : file_(file), format_(format), joiner_(format, first), packet_(kPacketFrames * kMaxChannels) {
        op_set_decode_callback(file_, decodePacket, this);
    }
    ~OggOpusDecoder() override {
        op_free(file_);
        if (plain_ != nullptr) opus_decoder_destroy(plain_);
    }
    OggOpusDecoder(const OggOpusDecoder&) = delete;
    OggOpusDecoder& operator=(const OggOpusDecoder&) = delete;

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
        auto channels = static_cast<std::size_t>(chunkFormat_.channels);
        chunkStarts_.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) chunkStarts_[c] = packet_.data() + chunkDone_ * channels + c;
        std::size_t taken = joiner_.push(chunkStarts_.data(), channels, chunkLeft_, chunkFormat_, error);
        chunkDone_ += taken;
        chunkLeft_ -= taken;
        return taken > 0;
    }

    // Reads the next packet's frames into packet_; at the end or after a
    // fault, finishes the joiner instead. False on failure.
    bool decodeChunk(Error& error) {
        int link = 0;
        int got = op_read_float(file_, packet_.data(), static_cast<int>(packet_.size()), &link);
        if (got == OP_HOLE) {
            trace("opus: a gap in the data, skipped");
            return true;
        }
        if (got <= 0) {
            // The end, or a fault after which nothing more decodes: the frames
            // before it have played.
            if (got < 0) trace("opus: op_read_float: %s; the sound ends here", opusReason(got));
            ended_ = true;
            return joiner_.finish(error);
        }
        chunkFormat_ = linkFormat(op_head(file_, link));
        chunkDone_ = 0;
        chunkLeft_ = static_cast<std::size_t>(got);
        return true;
    }

    // Debian 12's libopus (1.3.1, built with custom modes) runs the CPUID
    // instruction several times in every call of its multistream decoder
    // (it asks for the decoders' sizes, which selects the CPU's code paths
    // anew); where CPUID traps to a hypervisor, that costs more than the
    // decoding itself. The plain single-stream decoder does not, and decodes
    // the same, so links of one stream (mapping family 0: mono and stereo,
    // most files) are decoded here; libopusfile still trims them.
    static int decodePacket(void* context, OpusMSDecoder*, void* pcm, const ogg_packet* packet, int samples,
                            int channels, int format, int link) {
        auto* self = static_cast<OggOpusDecoder*>(context);
        const OpusHead* head = op_head(self->file_, link);
        if (format != OP_DEC_FORMAT_FLOAT || head == nullptr || head->mapping_family != 0) return OP_DEC_USE_DEFAULT;
        if (self->plain_ == nullptr || link != self->plainLink_) {
            // A new link starts with a fresh decoder, as libopusfile's does.
            if (self->plain_ != nullptr) opus_decoder_destroy(self->plain_);
            int failure = 0;
            self->plain_ = opus_decoder_create(kOpusRate, channels, &failure);
            if (self->plain_ == nullptr) return failure;
            // The header's gain, which libopusfile gives its own decoder.
            opus_decoder_ctl(self->plain_, OPUS_SET_GAIN(head->output_gain));
            self->plainLink_ = link;
        }
        int got = opus_decode_float(self->plain_, packet->packet, static_cast<opus_int32>(packet->bytes),
                                    static_cast<float*>(pcm), samples, 0);
        if (got < 0) return got;
        return got == samples ? 0 : OPUS_INVALID_PACKET;
    }

    OggOpusFile* file_;
    ::OpusDecoder* plain_ = nullptr;
    int plainLink_ = -1;
    StreamFormat format_;
    LinkJoiner joiner_;
    std::vector<float> packet_;
    LinkFormat chunkFormat_;  // of the frames in packet_
    std::size_t chunkDone_ = 0, chunkLeft_ = 0;
    std::vector<const float*> chunkStarts_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> openOpusDecoder(ByteSource& source, Error& error) {
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start"), nullptr;
    int failure = 0;
    OggOpusFile* file = op_open_callbacks(&source, &kSourceCallbacks, nullptr, 0, &failure);
    if (file == nullptr) {
        fail(error, kMciBadFormat, "libopusfile refuses it: op_open_callbacks: %s", opusReason(failure));
        return nullptr;
    }
    const OpusHead* head = op_head(file, 0);
    StreamFormat format{kOpusRate, head->channel_count};
    if (!isPlayableFormat(format)) {
        op_free(file);
        fail(error, kMciBadFormat, "%d channels is more than plays", format.channels);
        return nullptr;
    }
    if (op_pcm_total(file, -1) == 0) {
        op_free(file);
        fail(error, kMciNoSound, "the file holds no sound frames");
        return nullptr;
    }
    trace("opus: %d channels, mapping family %d, pre-skip %u, %d link(s)", head->channel_count, head->mapping_family,
          head->pre_skip, op_link_count(file));
    return std::make_unique<OggOpusDecoder>(file, format, linkFormat(head));
}

}  // namespace mm
