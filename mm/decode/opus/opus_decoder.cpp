#include "mm/decode/opus/opus_decoder.h"

#include <opus/opus.h>
#include <opus/opusfile.h>

#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/ogg_chain.h"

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

// The source belongs to the caller; no seek or tell (see openOpusDecoder).
const OpusFileCallbacks kSourceCallbacks = {sourceRead, nullptr, nullptr, nullptr};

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

class OggOpusDecoder final : public OggChainDecoder {
public:
    explicit OggOpusDecoder(OggOpusFile* file) : file_(file), packet_(kPacketFrames * kMaxChannels) {
        op_set_decode_callback(file_, decodePacket, this);
    }
    ~OggOpusDecoder() override {
        op_free(file_);
        if (plain_ != nullptr) opus_decoder_destroy(plain_);
    }
    OggOpusDecoder(const OggOpusDecoder&) = delete;
    OggOpusDecoder& operator=(const OggOpusDecoder&) = delete;

    using OggChainDecoder::start;

private:
    Step decodeBlock(OggBlock& block, Error& error) override {
        int got = op_read_float(file_, packet_.data(), static_cast<int>(packet_.size()), nullptr);
        if (got == OP_HOLE) return Step::kHole;
        if (got == OP_EREAD)
            return fail(error, kMciReadFailed, "libopusfile: op_read_float: %s", opusReason(got)), Step::kFailed;
        if (got <= 0) {
            // The end, or a fault after which nothing more decodes: the frames
            // before it have played.
            if (got < 0) trace("opus: op_read_float: %s; the sound ends here", opusReason(got));
            return Step::kEnd;
        }
        // Read as it comes, libopusfile holds the current link's header only.
        const OpusHead* head = op_head(file_, -1);
        // Families 0 and 1 order channels as Vorbis does; 255 and others are
        // channels of no known layout.
        block.format = vorbisOrderFormat(kOpusRate, head->channel_count, head->mapping_family <= 1);
        auto channels = static_cast<std::size_t>(head->channel_count);
        starts_.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) starts_[c] = packet_.data() + c;
        block.channels = starts_.data();
        block.stride = channels;
        block.frames = static_cast<std::size_t>(got);
        return Step::kBlock;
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
        // Read as it comes, libopusfile may number every link 0: a link is
        // told from the last by its serial number too.
        opus_uint32 serial = op_serialno(self->file_, -1);
        if (self->plain_ == nullptr || link != self->plainLink_ || serial != self->plainSerial_ ||
            channels != self->plainChannels_) {
            // A new link starts with a fresh decoder, as libopusfile's does.
            if (self->plain_ != nullptr) opus_decoder_destroy(self->plain_);
            self->plain_ = nullptr;
            int failure = 0;
            self->plain_ = opus_decoder_create(kOpusRate, channels, &failure);
            if (self->plain_ == nullptr) return failure;
            // The header's gain, which libopusfile gives its own decoder.
            opus_decoder_ctl(self->plain_, OPUS_SET_GAIN(head->output_gain));
            self->plainLink_ = link;
            self->plainSerial_ = serial;
            self->plainChannels_ = channels;
        }
        int got = opus_decode_float(self->plain_, packet->packet, static_cast<opus_int32>(packet->bytes),
                                    static_cast<float*>(pcm), samples, 0);
        if (got < 0) return got;
        return got == samples ? 0 : OPUS_INVALID_PACKET;
    }

    OggOpusFile* file_;
    ::OpusDecoder* plain_ = nullptr;
    int plainLink_ = -1;
    opus_uint32 plainSerial_ = 0;
    int plainChannels_ = 0;
    std::vector<float> packet_;  // the latest packet's frames, interleaved
    std::vector<const float*> starts_;
};

}  // namespace

std::unique_ptr<Decoder> openOpusDecoder(ByteSource& source, Error& error) {
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start"), nullptr;
    // Opened without seek and tell callbacks: libopusfile then reads each
    // link's headers when the link starts, rather than walking every link of
    // the file before the first sound.
    int failure = 0;
    OggOpusFile* file = op_open_callbacks(&source, &kSourceCallbacks, nullptr, 0, &failure);
    if (file == nullptr) {
        fail(error, kMciBadFormat, "libopusfile refuses it: op_open_callbacks: %s", opusReason(failure));
        return nullptr;
    }
    const OpusHead* head = op_head(file, -1);
    trace("opus: %d channels, mapping family %d, pre-skip %u", head->channel_count, head->mapping_family,
          head->pre_skip);
    auto decoder = std::make_unique<OggOpusDecoder>(file);
    if (!decoder->start(error)) return nullptr;
    return decoder;
}

}  // namespace mm
