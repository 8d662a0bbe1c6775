#include "mm/decode/ffmpeg/ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/ffmpeg/mp4_length.h"
#include "mm/decode/ffmpeg/recognise.h"

namespace mm {
namespace {

constexpr int kIoBufferBytes = 32768;
// Probing is bounded: libavformat reads at most this much before the first
// packet, and guesses no longer than this much sound.
constexpr std::int64_t kProbeBytes = 1 << 20;
constexpr std::int64_t kAnalyzeMicroseconds = 2'000'000;

// Demuxers libavformat's probe may not hand a file to: those of kinds other
// folders play (whose rows would have scored above the probe anyway), those
// that open other files or the network (playlists, concatenation, image
// sequences, session descriptions), the ones that take anything, and those
// our own rows recognise (ours checked the file and said no).
constexpr std::string_view kRefusedDemuxers[] = {
    "matroska",   "asf",
    "aac",        "ac3",
    "eac3",       "dts",
    "tta",        "gsm",
    "wav",        "w64",
    "aiff",       "au",
    "caf",        "iff",
    "voc",        "flac",
    "ogg",        "mp3",
    "wv",         "mpc",
    "mpc8",       "libopenmpt",
    "libmodplug", "libgme",
    "hls",        "applehttp",
    "concat",     "dash",
    "imf",        "image2",
    "ffmetadata", "tty",
    "data",       "bin",
    "sdp",        "rtsp",
    "sap",        "webm_dash_manifest",
    "mpjpeg",     "lavfi",
    "avisynth",   "vapoursynth",
};

// QuickTime files before the ftyp box start with another box (moov, mdat,
// wide): those the probe may take, but one with ftyp our row checked.
bool allowedByProbe(const AVInputFormat* format, const unsigned char* head, std::size_t size) {
    if (format == nullptr || (format->flags & AVFMT_NOFILE) != 0) return false;
    if (av_match_name("mov", format->name) && size >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) return false;
    std::string_view name = format->name;
    if (name.ends_with("_pipe")) return false;
    return std::none_of(std::begin(kRefusedDemuxers), std::end(kRefusedDemuxers),
                        [&](std::string_view refused) { return av_match_name(refused.data(), format->name) != 0; });
}

// libavformat's log, by level, to the trace; silent unless the trace asks.
void logToTrace(void*, int level, const char* format, va_list arguments) {
    LibraryLevel ours = level <= AV_LOG_ERROR     ? LibraryLevel::kError
                        : level <= AV_LOG_WARNING ? LibraryLevel::kWarning
                        : level <= AV_LOG_INFO    ? LibraryLevel::kInfo
                                                  : LibraryLevel::kDebug;
    if (level > AV_LOG_DEBUG || !traceShows(ours)) return;
    traceLibraryV("libav", ours, format, arguments);
}

void routeLog() {
    av_log_set_callback(logToTrace);
    av_log_set_level(traceShows(LibraryLevel::kInfo) ? AV_LOG_DEBUG : AV_LOG_WARNING);
}

std::string avReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// libavformat reads through these, from the ByteSource only.
int readSource(void* opaque, std::uint8_t* buffer, int size) {
    std::int64_t got = static_cast<ByteSource*>(opaque)->read(buffer, static_cast<std::size_t>(size));
    if (got < 0) return AVERROR(EIO);
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    auto& source = *static_cast<ByteSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return source.size();
    std::int64_t target = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? source.tell() + offset
                          : whence == SEEK_END ? source.size() + offset
                                               : -1;
    return target >= 0 && source.seek(target) ? target : AVERROR(EINVAL);
}

// Nothing a file says may open another file or URL: a reference, a
// playlist entry, a concatenated part.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    trace("ffmpeg: refused to open \"%s\", which the file names", url);
    return AVERROR(EPERM);
}

// libavformat's probe over the head of the file; nullptr when no demuxer
// we allow is sure enough.
const AVInputFormat* probeHead(const unsigned char* head, std::size_t size) {
    std::vector<std::uint8_t> padded(size + AVPROBE_PADDING_SIZE, 0);
    std::memcpy(padded.data(), head, size);
    AVProbeData data{};
    data.filename = "";
    data.buf = padded.data();
    data.buf_size = static_cast<int>(size);
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
    if (format == nullptr || score <= AVPROBE_SCORE_RETRY || !allowedByProbe(format, head, size)) return nullptr;
    return format;
}

// The demuxer for the file: by our own recognisers, else libavformat's
// probe of the same head the table of recognisers showed it.
const AVInputFormat* chooseDemuxer(ByteSource& source) {
    if (const char* name = ffmpegDemuxerFor(source)) return av_find_input_format(name);
    unsigned char head[kProbeHeadBytes];
    if (!source.seek(0)) return nullptr;
    std::int64_t got = source.readFully(head, sizeof head);
    return got <= 0 ? nullptr : probeHead(head, static_cast<std::size_t>(got));
}

// A channel layout's speakers: FFmpeg numbers its channels as the bits of
// WAVE_FORMAT_EXTENSIBLE's mask, as Speaker does, up to the top back right.
StreamFormat formatOf(const AVFrame& frame) {
    StreamFormat format;
    format.sampleRate = frame.sample_rate;
    format.channels = frame.ch_layout.nb_channels;
    if (frame.ch_layout.order != AV_CHANNEL_ORDER_NATIVE && frame.ch_layout.order != AV_CHANNEL_ORDER_CUSTOM)
        return format;
    format.namedSpeakers = true;
    for (int c = 0; c < std::min(format.channels, kMaxChannels); ++c) {
        AVChannel channel = av_channel_layout_channel_from_index(&frame.ch_layout, static_cast<unsigned>(c));
        format.speakers[static_cast<std::size_t>(c)] =
            channel >= AV_CHAN_FRONT_LEFT && channel <= AV_CHAN_TOP_BACK_RIGHT ? static_cast<Speaker>(channel)
                                                                               : Speaker::kUnnamed;
    }
    return format;
}

// Copies `count` frames from frame `first` of `frame`, of samples of type T
// each turned into a float by `toFloat`, interleaved into `out`.
template <class T, class ToFloat>
void copyAs(const AVFrame& frame, int first, std::size_t count, float* out, ToFloat toFloat) {
    const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    const auto start = static_cast<std::size_t>(first);
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) == 0) {
        const T* in = reinterpret_cast<const T*>(frame.extended_data[0]) + start * channels;
        for (std::size_t i = 0; i < count * channels; ++i) out[i] = toFloat(in[i]);
        return;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const T* in = reinterpret_cast<const T*>(frame.extended_data[c]) + start;
        for (std::size_t i = 0; i < count; ++i) out[i * channels + c] = toFloat(in[i]);
    }
}

// Frames of any of libavcodec's sample formats as floats in [-1, 1].
void copyFrames(const AVFrame& frame, int first, std::size_t count, float* out) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format))) {
        case AV_SAMPLE_FMT_U8:
            return copyAs<std::uint8_t>(frame, first, count, out, [](std::uint8_t v) { return (v - 128) / 128.0f; });
        case AV_SAMPLE_FMT_S16:
            return copyAs<std::int16_t>(frame, first, count, out, [](std::int16_t v) { return v / 32768.0f; });
        case AV_SAMPLE_FMT_S32:
            return copyAs<std::int32_t>(frame, first, count, out,
                                        [](std::int32_t v) { return static_cast<float>(v / 2147483648.0); });
        case AV_SAMPLE_FMT_S64:
            return copyAs<std::int64_t>(frame, first, count, out, [](std::int64_t v) {
                return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
            });
        case AV_SAMPLE_FMT_FLT:
            return copyAs<float>(frame, first, count, out, [](float v) { return v; });
        case AV_SAMPLE_FMT_DBL:
            return copyAs<double>(frame, first, count, out, [](double v) { return static_cast<float>(v); });
        default:
            return;  // refused when the frame arrived (knownSampleFormat)
    }
}

bool knownSampleFormat(int format) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
    }
}

class FfmpegDecoder final : public Decoder {
public:
    explicit FfmpegDecoder(ByteSource& source) : source_(source) {}
    ~FfmpegDecoder() override {
        avcodec_free_context(&codec_);
        avformat_close_input(&demuxer_);
        if (io_ != nullptr) av_freep(&io_->buffer);
        avio_context_free(&io_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }
    FfmpegDecoder(const FfmpegDecoder&) = delete;
    FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

    bool open(const AVInputFormat* demuxer, Error& error) {
        return openDemuxer(demuxer, error) && openStream(error) && firstFrame(error);
    }

    StreamFormat format() const override { return format_; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        while (used_ >= frame_->nb_samples) {
            if (!nextFrame(error)) return 0;
            used_ = 0;
        }
        format_ = formatOf(*frame_);
        std::size_t count = std::min(maxFrames, static_cast<std::size_t>(frame_->nb_samples - used_));
        if (framesLeft_ >= 0) count = std::min(count, static_cast<std::size_t>(framesLeft_));
        if (count == 0) return 0;
        copyFrames(*frame_, used_, count, frames);
        used_ += static_cast<int>(count);
        if (framesLeft_ >= 0) framesLeft_ -= static_cast<std::int64_t>(count);
        return count;
    }

private:
    bool openDemuxer(const AVInputFormat* demuxer, Error& error) {
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        io_ = buffer == nullptr
                  ? nullptr
                  : avio_alloc_context(buffer, kIoBufferBytes, 0, &source_, readSource, nullptr, seekSource);
        demuxer_ = avformat_alloc_context();
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (io_ == nullptr) av_free(buffer);
        if (io_ == nullptr || demuxer_ == nullptr || packet_ == nullptr || frame_ == nullptr)
            return fail(error, kMciOutOfMemory, "ffmpeg: out of memory");
        demuxer_->pb = io_;
        demuxer_->io_open = refuseNestedOpen;
        demuxer_->probesize = kProbeBytes;
        demuxer_->max_analyze_duration = kAnalyzeMicroseconds;
        // Only the demuxer chosen for the file, and no protocol at all.
        demuxer_->format_whitelist = av_strdup(demuxer->name);
        demuxer_->protocol_whitelist = av_strdup("");
        if (!source_.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start");
        int result = avformat_open_input(&demuxer_, "", demuxer, nullptr);
        if (result < 0)
            return fail(error, kMciBadFormat, "libavformat's %s demuxer refuses it: %s", demuxer->name,
                        avReason(result).c_str());
        trace("ffmpeg: %s, read by the %s demuxer", demuxer_->iformat->long_name, demuxer_->iformat->name);
        if (!needsStreamInfo()) return true;
        // Raw streams tell their rate and channels only from their frames.
        result = avformat_find_stream_info(demuxer_, nullptr);
        if (result < 0) trace("ffmpeg: avformat_find_stream_info: %s", avReason(result).c_str());
        return true;
    }

    // A container's header describes its streams; a raw stream's does not,
    // and libavformat picks no audio stream whose rate or channels it lacks.
    bool needsStreamInfo() const {
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            const AVCodecParameters* parameters = demuxer_->streams[i]->codecpar;
            if (parameters->codec_type == AVMEDIA_TYPE_AUDIO &&
                (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0))
                return true;
        }
        return false;
    }

    bool openStream(Error& error) {
        const AVCodec* codec = nullptr;
        int best = av_find_best_stream(demuxer_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (best == AVERROR_STREAM_NOT_FOUND) return fail(error, kMciBadFormat, "%s", noAudioReason());
        if (best < 0 || codec == nullptr) return fail(error, kMciBadFormat, "%s", unknownCodecReason());
        stream_ = demuxer_->streams[best];
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
            if (static_cast<int>(i) != best) demuxer_->streams[i]->discard = AVDISCARD_ALL;
        codec_ = avcodec_alloc_context3(codec);
        if (codec_ == nullptr) return fail(error, kMciOutOfMemory, "ffmpeg: out of memory");
        int result = avcodec_parameters_to_context(codec_, stream_->codecpar);
        codec_->pkt_timebase = stream_->time_base;
        if (result >= 0) result = avcodec_open2(codec_, codec, nullptr);
        if (result < 0)
            return fail(error, kMciBadFormat, "libavcodec cannot open its %s decoder: %s", codec->name,
                        avReason(result).c_str());
        trace("ffmpeg: stream %d of %u, %s", best, demuxer_->nb_streams, codec->long_name);
        if (std::strcmp(demuxer_->iformat->name, av_find_input_format("mov")->name) == 0) readMp4Length();
        return true;
    }

    // libavformat starts an MP4 track where its edit list says, but plays
    // the encoder's padding past the edit's end: the end is read here.
    void readMp4Length() {
        std::int64_t at = source_.tell();
        mp4Length_ = mm::readMp4Length(source_, static_cast<std::uint32_t>(stream_->id));
        source_.seek(at);
        if (mp4Length_.from != Mp4Length::From::kNothing)
            trace("ffmpeg: the %s says the track lasts %lld frames at %d Hz",
                  mp4Length_.from == Mp4Length::From::kEditList ? "edit list" : "iTunSMPB tag",
                  static_cast<long long>(mp4Length_.framesAt(stream_->codecpar->sample_rate)),
                  stream_->codecpar->sample_rate);
    }

    const char* noAudioReason() const {
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i)
            if (demuxer_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                return "the file holds video only, no audio stream";
        return "the file holds no audio stream";
    }

    const char* unknownCodecReason() {
        for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
            const AVCodecParameters* parameters = demuxer_->streams[i]->codecpar;
            if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            std::snprintf(reason_, sizeof reason_, "libavcodec has no decoder for its audio (%s)",
                          avcodec_get_name(parameters->codec_id));
            return reason_;
        }
        return "libavcodec has no decoder for its audio";
    }

    // Decodes up to the first frame, so that format() says what the first
    // read returns; the length is known once the first frame's rate is.
    bool firstFrame(Error& error) {
        if (!nextFrame(error)) {
            if (!error.failed()) fail(error, kMciNoSound, "no frame of the audio stream decodes");
            return false;
        }
        format_ = formatOf(*frame_);
        if (mp4Length_.from != Mp4Length::From::kNothing) framesLeft_ = mp4Length_.framesAt(format_.sampleRate);
        return true;
    }

    // The next frame that holds sound into frame_; false at the end, or
    // with `error` set when the frame is of a format that cannot play.
    bool nextFrame(Error& error) {
        for (;;) {
            int result = avcodec_receive_frame(codec_, frame_);
            if (result == 0) {
                if (frame_->nb_samples <= 0) continue;
                return checkFrame(error);
            }
            if (result == AVERROR_EOF) return false;
            if (result != AVERROR(EAGAIN)) {
                trace("ffmpeg: avcodec_receive_frame: %s; the sound ends here", avReason(result).c_str());
                return false;
            }
            if (!sendPacket()) return false;
        }
    }

    // Feeds the decoder the stream's next packet, or the end of the stream.
    // A packet the decoder refuses is skipped, as a damaged frame.
    bool sendPacket() {
        if (flushed_) return false;
        for (;;) {
            int result = av_read_frame(demuxer_, packet_);
            if (result < 0) {
                if (result != AVERROR_EOF)
                    trace("ffmpeg: av_read_frame: %s; the file ends here", avReason(result).c_str());
                flushed_ = true;
                return avcodec_send_packet(codec_, nullptr) >= 0;
            }
            bool ours = packet_->stream_index == stream_->index;
            int sent = ours ? avcodec_send_packet(codec_, packet_) : 0;
            av_packet_unref(packet_);
            if (sent < 0) trace("ffmpeg: avcodec_send_packet: %s; the packet is skipped", avReason(sent).c_str());
            if (ours && sent >= 0) return true;
        }
    }

    bool checkFrame(Error& error) {
        StreamFormat format = formatOf(*frame_);
        if (!isPlayableFormat(format) || !knownSampleFormat(frame_->format))
            return fail(error, kMciBadFormat, "sound format not supported: %d Hz, %d channels, %s", format.sampleRate,
                        format.channels, av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame_->format)));
        return true;
    }

    ByteSource& source_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* demuxer_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVStream* stream_ = nullptr;
    Mp4Length mp4Length_;
    StreamFormat format_;
    int used_ = 0;                  // frames of frame_ already returned
    std::int64_t framesLeft_ = -1;  // frames the container says remain; -1 for no end of its own
    bool flushed_ = false;
    char reason_[160] = {};
};

}  // namespace

std::unique_ptr<Decoder> openFfmpegDecoder(ByteSource& source, Error& error) {
    routeLog();
    const AVInputFormat* demuxer = chooseDemuxer(source);
    if (demuxer == nullptr) {
        fail(error, kMciUnsupportedContent, "no demuxer of libavformat that we allow takes the file");
        return nullptr;
    }
    auto decoder = std::make_unique<FfmpegDecoder>(source);
    if (!decoder->open(demuxer, error)) return nullptr;
    return decoder;
}

bool probeFfmpegKind(const unsigned char* head, std::size_t size, std::int64_t) {
    routeLog();
    const AVInputFormat* format = probeHead(head, size);
    if (format != nullptr) trace("ffmpeg: libavformat's probe takes the file for %s", format->name);
    return format != nullptr;
}

}  // namespace mm
