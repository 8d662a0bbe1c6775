#include "mm/decode/vorbis/vorbis_decoder.h"

#include <vorbis/vorbisfile.h>

#include "mm/core/trace.h"
#include "mm/decode/common/ogg_chain.h"

namespace mm {
namespace {

// libvorbisfile reads through this, fread style, so the decoder is
// fed from any ByteSource.
std::size_t sourceRead(void* buffer, std::size_t size, std::size_t count, void* user) {
    std::int64_t got = static_cast<ByteSource*>(user)->readFully(buffer, size * count);
    return got <= 0 || size == 0 ? 0 : static_cast<std::size_t>(got) / size;
}

// The source belongs to the caller; no seek or tell (see openVorbisDecoder).
const ov_callbacks kSourceCallbacks = {sourceRead, nullptr, nullptr, nullptr};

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

class VorbisDecoder final : public OggChainDecoder {
public:
    explicit VorbisDecoder(std::unique_ptr<OggVorbis_File> file) : file_(std::move(file)) {}
    ~VorbisDecoder() override { ov_clear(file_.get()); }
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    using OggChainDecoder::start;

private:
    Step decodeBlock(OggBlock& block, Error& error) override {
        constexpr int kMaxFrames = 4096;
        float** planes = nullptr;
        long got = ov_read_float(file_.get(), &planes, kMaxFrames, nullptr);
        if (got == OV_HOLE) return Step::kHole;
        if (got == OV_EREAD)
            return fail(error, kMciReadFailed, "libvorbisfile: ov_read_float: %s", vorbisReason(got)), Step::kFailed;
        if (got <= 0) {
            // The end, or a fault after which nothing more decodes: the frames
            // before it have played.
            if (got < 0) trace("vorbis: ov_read_float: %s; the sound ends here", vorbisReason(got));
            return Step::kEnd;
        }
        // Read as it comes, libvorbisfile holds the current link's headers only.
        const vorbis_info* info = ov_info(file_.get(), -1);
        block.format = vorbisOrderFormat(static_cast<int>(info->rate), info->channels);
        block.channels = planes;
        block.stride = 1;
        block.frames = static_cast<std::size_t>(got);
        return Step::kBlock;
    }

    std::unique_ptr<OggVorbis_File> file_;
};

}  // namespace

std::unique_ptr<Decoder> openVorbisDecoder(ByteSource& source, Error& error) {
    auto file = std::make_unique<OggVorbis_File>();
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start"), nullptr;
    // Opened without a seek callback: libvorbisfile then reads each link's
    // headers when the link starts and drops them when it ends. Given one, it
    // reads every link's headers and codebooks at open and keeps them (some
    // 80 KB a link), and (1.3.7) starts decoding at the second link when the
    // first is short.
    int opened = ov_open_callbacks(&source, file.get(), nullptr, 0, kSourceCallbacks);
    if (opened != 0) {
        // ov_open_callbacks has cleared the file on failure.
        fail(error, kMciBadFormat, "libvorbisfile refuses it: ov_open_callbacks: %s", vorbisReason(opened));
        return nullptr;
    }
    const vorbis_info* info = ov_info(file.get(), -1);
    trace("vorbis: %ld Hz, %d channels", info->rate, info->channels);
    auto decoder = std::make_unique<VorbisDecoder>(std::move(file));
    if (!decoder->start(error)) return nullptr;
    return decoder;
}

}  // namespace mm
