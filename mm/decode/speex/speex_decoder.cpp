#include "mm/decode/speex/speex_decoder.h"

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include <algorithm>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/library_output.h"
#include "mm/decode/common/ogg_chain.h"
#include "mm/decode/speex/speex_header.h"

namespace mm {
namespace {

// Bytes handed to libogg at a time.
constexpr long kReadBytes = 4096;
// libspeex decodes to the range of 16-bit samples.
constexpr float kSampleScale = 1.0f / 32768;
// More frames in a packet than any encoder writes (speexenc: at most 10).
constexpr std::int32_t kMaxFramesPerPacket = 64;

// One link of the chain: its decoder and where its sound starts and ends,
// in frames decoded since its first audio packet.
class SpeexLink {
public:
    SpeexLink(const SpeexHeaderFields& header, const SpeexMode* mode) : header_(header) {
        state_ = speex_decoder_init(mode);
        // The reference decoder's setting: the perceptual enhancer on.
        int on = 1;
        speex_decoder_ctl(state_, SPEEX_SET_ENH, &on);
        speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
        speex_decoder_ctl(state_, SPEEX_GET_LOOKAHEAD, &decoderLookahead_);
        if (header_.channels == 2) {
            stereo_ = speex_stereo_state_init();
            SpeexCallback callback{SPEEX_INBAND_STEREO, speex_std_stereo_request_handler, stereo_, nullptr, 0};
            speex_decoder_ctl(state_, SPEEX_SET_HANDLER, &callback);
        }
        // What the encoder's lookahead is, for a stream of one page only.
        void* encoder = speex_encoder_init(mode);
        speex_encoder_ctl(encoder, SPEEX_GET_LOOKAHEAD, &encoderLookahead_);
        speex_encoder_destroy(encoder);
        speex_bits_init(&bits_);
        samples_.resize(static_cast<std::size_t>(header_.framesPerPacket * frameSize_ * header_.channels));
        starts_.resize(static_cast<std::size_t>(header_.channels));
        headersLeft_ = 1 + header_.extraHeaders;  // the comment, then the extra ones
    }
    ~SpeexLink() {
        speex_bits_destroy(&bits_);
        speex_decoder_destroy(state_);
        if (stereo_ != nullptr) speex_stereo_state_destroy(stereo_);
    }
    SpeexLink(const SpeexLink&) = delete;
    SpeexLink& operator=(const SpeexLink&) = delete;

    // Takes in what a page of the link says: its granule position and, for
    // the first page with sound and the last, where the sound starts and ends.
    void onPage(const ogg_page& page);
    // Decodes `packet` into `block`: its frames within the sound (perhaps none).
    void decode(ogg_packet& packet, OggBlock& block);
    // After the last packet: the frames the sound still lacks up to the last
    // granule position, into `block` (see finish()); once.
    void finish(OggBlock& block);
    bool finished() const { return finished_; }

private:
    // Decodes the packet's frames into samples_ (with no packet, one frame
    // of libspeex's concealment); returns how many.
    std::int64_t decodeFrames(ogg_packet* packet);
    // Hands `block` the frames in samples_ that lie within the sound.
    void window(std::int64_t frames, OggBlock& block);

    SpeexHeaderFields header_;
    void* state_;
    SpeexStereoState* stereo_ = nullptr;
    SpeexBits bits_;
    int frameSize_ = 0;
    int decoderLookahead_ = 0;
    int encoderLookahead_ = 0;
    std::int64_t headersLeft_;
    bool sawSound_ = false;
    std::int64_t decoded_ = 0;  // frames decoded so far
    std::int64_t start_ = 0;    // the first frame of the sound, in decoded frames
    std::int64_t end_ = -1;     // past its last, once the last page tells
    bool finished_ = false;
    std::vector<float> samples_;
    std::vector<const float*> starts_;
};

void SpeexLink::onPage(const ogg_page& page) {
    std::int64_t packets = ogg_page_packets(&page), granule = ogg_page_granulepos(&page);
    std::int64_t sound = std::max<std::int64_t>(0, packets - headersLeft_);
    bool last = ogg_page_eos(&page) != 0;
    if (!sawSound_ && sound > 0) {
        sawSound_ = true;
        // The first page's frames past its granule position are the
        // encoder's lookahead; where that page is also the last, its
        // granule position is the length, and the lookahead is the one
        // the encoder has.
        std::int64_t frames = sound * header_.framesPerPacket * frameSize_;
        std::int64_t skip = last ? encoderLookahead_ : std::clamp<std::int64_t>(frames - granule, 0, frames);
        start_ = decoderLookahead_ + (granule > 0 ? skip : 0);
    }
    if (last && granule > 0) end_ = start_ + granule;
}

std::int64_t SpeexLink::decodeFrames(ogg_packet* packet) {
    if (packet != nullptr)
        speex_bits_read_from(&bits_, reinterpret_cast<char*>(packet->packet), static_cast<int>(packet->bytes));
    const auto channels = static_cast<std::size_t>(header_.channels);
    std::int64_t frames = 0;
    bool corrupt = false;
    {
        // libspeex writes a line for every corrupt frame, which our own
        // trace line below says (cut when it repeats): its own are detail.
        LibraryOutputRouted routed(STDERR_FILENO, LibraryLevel::kDebug);
        for (int i = 0; i < (packet != nullptr ? header_.framesPerPacket : 1); ++i) {
            float* out = samples_.data() + frames * static_cast<std::int64_t>(channels);
            int result = speex_decode(state_, packet != nullptr ? &bits_ : nullptr, out);
            if (result == -1) break;  // the packet's last frame came early
            corrupt = result == -2 || (packet != nullptr && speex_bits_remaining(&bits_) < 0);
            if (corrupt) break;
            if (channels == 2) speex_decode_stereo(out, frameSize_, stereo_);
            frames += frameSize_;
        }
    }
    if (corrupt) trace("speex: a corrupt frame; the rest of its packet is dropped");
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * channels; ++i) samples_[i] *= kSampleScale;
    return frames;
}

void SpeexLink::window(std::int64_t frames, OggBlock& block) {
    std::int64_t first = decoded_;
    decoded_ += frames;
    std::int64_t from = std::clamp<std::int64_t>(start_ - first, 0, frames);
    std::int64_t to = end_ < 0 ? frames : std::clamp<std::int64_t>(end_ - first, from, frames);
    const auto channels = static_cast<std::size_t>(header_.channels);
    for (std::size_t c = 0; c < channels; ++c) starts_[c] = samples_.data() + from * header_.channels + c;
    block.channels = starts_.data();
    block.stride = channels;
    block.frames = static_cast<std::size_t>(to - from);
}

void SpeexLink::decode(ogg_packet& packet, OggBlock& block) {
    block.format = {header_.rate, header_.channels};
    block.frames = 0;
    if (headersLeft_ > 0) {
        --headersLeft_;
        return;
    }
    window(decodeFrames(&packet), block);
}

// speexenc encodes the source and its own lookahead, not the decoder's: the
// last granule position can lie up to the decoder's lookahead past the last
// decoded frame. The decoder's delayed frames are drawn out by concealing
// one more frame, which the last frames of the sound come from. A larger
// shortfall is a stream cut short or lying, which plays what it holds.
void SpeexLink::finish(OggBlock& block) {
    finished_ = true;
    block.format = {header_.rate, header_.channels};
    block.frames = 0;
    std::int64_t shortfall = end_ - decoded_;
    if (end_ < 0 || shortfall <= 0 || shortfall > decoderLookahead_) return;
    window(decodeFrames(nullptr), block);
}

// The link a header packet starts, or nullptr (traced) when it is none that
// plays.
std::unique_ptr<SpeexLink> startLink(const ogg_packet& packet) {
    SpeexHeaderFields header;
    if (packet.bytes < 0 || !readSpeexHeader(packet.packet, static_cast<std::size_t>(packet.bytes), header)) {
        trace("speex: the stream's first packet is no Speex header that plays");
        return nullptr;
    }
    const SpeexMode* mode = speex_lib_get_mode(header.mode);
    if (header.bitstreamVersion != mode->bitstream_version) {
        trace("speex: bitstream version %d of mode %d; libspeex decodes %d", header.bitstreamVersion, header.mode,
              mode->bitstream_version);
        return nullptr;
    }
    if (header.framesPerPacket < 1 || header.framesPerPacket > kMaxFramesPerPacket || header.extraHeaders < 0 ||
        !isPlayableFormat({header.rate, header.channels})) {
        trace("speex: %d Hz, %d frames a packet, %d extra headers do not play", header.rate, header.framesPerPacket,
              header.extraHeaders);
        return nullptr;
    }
    trace("speex: mode %d, %d Hz, %d channels, %d frames a packet", header.mode, header.rate, header.channels,
          header.framesPerPacket);
    return std::make_unique<SpeexLink>(header, mode);
}

class OggSpeexDecoder final : public OggChainDecoder {
public:
    explicit OggSpeexDecoder(ByteSource& source) : source_(source) { ogg_sync_init(&sync_); }
    ~OggSpeexDecoder() override {
        link_.reset();
        if (haveStream_) ogg_stream_clear(&stream_);
        ogg_sync_clear(&sync_);
    }
    OggSpeexDecoder(const OggSpeexDecoder&) = delete;
    OggSpeexDecoder& operator=(const OggSpeexDecoder&) = delete;

    // Decodes up to the first frames; false with `error` set.
    bool open(Error& error) {
        if (start(error)) return true;
        if (!everStarted_) fail(error, kMciBadFormat, "speex: the stream's first packet is no Speex header that plays");
        return false;
    }

private:
    Step decodeBlock(OggBlock& block, Error& error) override;
    // The next packet of the current link: kBlock with it (a null packet
    // after the last of a link), kHole, kEnd, kFailed.
    Step nextPacket(ogg_packet& packet, Error& error);
    // Reads the next page: kBlock with it, kEnd, kFailed.
    Step nextPage(ogg_page& page, Error& error);
    // Starts the link a first page begins; false when it is no Speex link.
    bool startStream(ogg_page& page);

    ByteSource& source_;
    ogg_sync_state sync_;
    ogg_stream_state stream_;
    bool haveStream_ = false;
    std::unique_ptr<SpeexLink> link_;
    bool linkEnded_ = false;    // its last page came
    bool everStarted_ = false;  // a link ever started
};

OggChainDecoder::Step OggSpeexDecoder::decodeBlock(OggBlock& block, Error& error) {
    ogg_packet packet;
    Step step = nextPacket(packet, error);
    if (step != Step::kBlock) return step;
    if (packet.packet == nullptr)
        link_->finish(block);
    else
        link_->decode(packet, block);
    return step;
}

OggChainDecoder::Step OggSpeexDecoder::nextPacket(ogg_packet& packet, Error& error) {
    for (;;) {
        if (link_) {
            int got = ogg_stream_packetout(&stream_, &packet);
            if (got == 1) return Step::kBlock;
            if (got < 0) return Step::kHole;
            if (linkEnded_ && !link_->finished()) {
                packet.packet = nullptr;  // the link's end: see SpeexLink::finish
                return Step::kBlock;
            }
        }
        ogg_page page;
        if (Step step = nextPage(page, error); step != Step::kBlock) return step;
        bool ours = link_ && ogg_page_serialno(&page) == stream_.serialno;
        if (ogg_page_bos(&page) != 0 && (!link_ || linkEnded_)) {
            // The next link of a chain; one of another codec ends the sound.
            // (A stream beside ours, multiplexed, is passed over.)
            if (!startStream(page)) return Step::kEnd;
        } else if (ours && !linkEnded_) {
            link_->onPage(page);
            linkEnded_ = ogg_page_eos(&page) != 0;
            ogg_stream_pagein(&stream_, &page);
        }
    }
}

OggChainDecoder::Step OggSpeexDecoder::nextPage(ogg_page& page, Error& error) {
    for (;;) {
        int got = ogg_sync_pageout(&sync_, &page);
        if (got == 1) return Step::kBlock;
        if (got < 0) continue;  // bytes skipped to the next page
        char* buffer = ogg_sync_buffer(&sync_, kReadBytes);
        if (buffer == nullptr) return fail(error, kMciOutOfMemory, "libogg: no room for a page"), Step::kFailed;
        std::int64_t read = source_.read(buffer, kReadBytes);
        if (read < 0) return fail(error, kMciReadFailed, "speex: a read from the file failed"), Step::kFailed;
        if (read == 0) return Step::kEnd;
        ogg_sync_wrote(&sync_, static_cast<long>(read));
    }
}

bool OggSpeexDecoder::startStream(ogg_page& page) {
    link_.reset();
    if (haveStream_) ogg_stream_clear(&stream_);
    haveStream_ = ogg_stream_init(&stream_, ogg_page_serialno(&page)) == 0;
    ogg_packet header;
    if (!haveStream_ || ogg_stream_pagein(&stream_, &page) != 0 || ogg_stream_packetout(&stream_, &header) != 1)
        return false;
    link_ = startLink(header);
    linkEnded_ = ogg_page_eos(&page) != 0;
    everStarted_ = everStarted_ || link_ != nullptr;
    return link_ != nullptr;
}

}  // namespace

std::unique_ptr<Decoder> openSpeexDecoder(ByteSource& source, Error& error) {
    if (!source.seek(0)) return fail(error, kMciReadFailed, "speex: cannot seek to the start"), nullptr;
    auto decoder = std::make_unique<OggSpeexDecoder>(source);
    if (!decoder->open(error)) return nullptr;
    return decoder;
}

}  // namespace mm
