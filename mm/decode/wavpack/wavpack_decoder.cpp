#include "mm/decode/wavpack/wavpack_decoder.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/id3v2.h"
#include "mm/decode/wavpack/wavpack_block.h"

namespace mm {
namespace {

// Frames unpacked at a time: libwavpack unpacks across its blocks into
// whatever room it is given.
constexpr std::size_t kUnpackFrames = 4096;
// The channel mask has a bit for each of the speakers WAVE names.
constexpr int kMaskSpeakers = static_cast<int>(Speaker::kUnnamed);

// libwavpack reads through these, with the ByteSource as its file id.
ByteSource& sourceOf(void* id) { return *static_cast<ByteSource*>(id); }

int32_t readBytes(void* id, void* data, int32_t count) {
    if (count <= 0) return 0;
    std::int64_t got = sourceOf(id).readFully(data, static_cast<std::size_t>(count));
    return got < 0 ? 0 : static_cast<int32_t>(got);
}

int64_t getPosition(void* id) { return sourceOf(id).tell(); }

int setPositionAbsolute(void* id, int64_t position) { return sourceOf(id).seek(position) ? 0 : -1; }

int setPositionRelative(void* id, int64_t delta, int mode) {
    ByteSource& source = sourceOf(id);
    std::int64_t base = mode == SEEK_SET ? 0 : mode == SEEK_CUR ? source.tell() : source.size();
    return source.seek(base + delta) ? 0 : -1;
}

// ungetc's contract: the byte read last goes back, so stepping back suffices.
int pushBackByte(void* id, int byte) {
    ByteSource& source = sourceOf(id);
    return source.tell() > 0 && source.seek(source.tell() - 1) ? byte : EOF;
}

int64_t getLength(void* id) { return sourceOf(id).size(); }
int canSeek(void*) { return 1; }
// Decoding never writes, truncates or closes: the sources belong to us.
int32_t writeBytes(void*, void*, int32_t) { return 0; }
int truncateHere(void*) { return -1; }
int closeSource(void*) { return 0; }

// Not const only because libwavpack takes it so; nothing writes to it.
WavpackStreamReader64 kSourceReader = {readBytes,    writeBytes, getPosition, setPositionAbsolute, setPositionRelative,
                                       pushBackByte, getLength,  canSeek,     truncateHere,        closeSource};

// The speakers of `mask` in the order of its bits, as WAVE_FORMAT_EXTENSIBLE
// assigns them; channels past the mask's bits feed no named speaker.
StreamFormat formatOf(int rate, int channels, std::uint32_t mask) {
    StreamFormat format{rate, channels};
    if (mask == 0) return format;
    format.namedSpeakers = true;
    format.speakers.fill(Speaker::kUnnamed);
    int channel = 0;
    for (int bit = 0; bit < kMaskSpeakers && channel < channels; ++bit)
        if ((mask & (1u << bit)) != 0) format.speakers[static_cast<std::size_t>(channel++)] = static_cast<Speaker>(bit);
    return format;
}

class WavpackDecoder final : public Decoder {
public:
    WavpackDecoder(WavpackContext* context, std::unique_ptr<ByteSource> correction)
        : context_(context), correction_(std::move(correction)) {}
    ~WavpackDecoder() override { WavpackCloseFile(context_); }
    WavpackDecoder(const WavpackDecoder&) = delete;
    WavpackDecoder& operator=(const WavpackDecoder&) = delete;

    // Takes the file's format; false with `error` set when it does not play.
    bool start(Error& error);

    StreamFormat format() const override { return format_; }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    WavpackContext* context_;
    std::unique_ptr<ByteSource> correction_;  // the .wvc beside the file, if used
    StreamFormat format_;
    bool float_ = false;
    float scale_ = 1;  // from an integer sample to [-1, 1)
    int errors_ = 0;   // blocks that failed their checksum so far
    std::vector<int32_t> unpacked_;
};

bool WavpackDecoder::start(Error& error) {
    const int channels = WavpackGetNumChannels(context_);
    const int mode = WavpackGetMode(context_);
    const int bytes = WavpackGetBytesPerSample(context_);
    if (channels < 1 || channels > kMaxChannels)
        return fail(error, kMciBadFormat, "wavpack: %d channels; at most %d play", channels, kMaxChannels);
    if (WavpackGetNumSamples64(context_) == 0) return fail(error, kMciNoSound, "wavpack: the file holds no samples");
    float_ = (mode & MODE_FLOAT) != 0;
    if (!float_ && (bytes < 1 || bytes > 4)) return fail(error, kMciBadFormat, "wavpack: %d bytes a sample", bytes);
    // Integer samples come right-aligned in the bytes they are stored in.
    scale_ = float_ ? 1.0f : 1.0f / static_cast<float>(std::int64_t{1} << (8 * bytes - 1));
    format_ = formatOf(static_cast<int>(WavpackGetSampleRate(context_)), channels,
                       static_cast<std::uint32_t>(WavpackGetChannelMask(context_)));
    unpacked_.resize(kUnpackFrames * static_cast<std::size_t>(channels));
    trace("wavpack: %d Hz, %d channels, %s, %d bits; %s", format_.sampleRate, channels, float_ ? "float" : "integer",
          WavpackGetBitsPerSample(context_),
          (mode & MODE_WVC) != 0        ? "hybrid with its correction file: lossless"
          : (mode & MODE_LOSSLESS) != 0 ? "lossless"
                                        : "hybrid without a correction file: lossy");
    return true;
}

std::size_t WavpackDecoder::read(float* frames, std::size_t maxFrames, Error&) {
    auto channels = static_cast<std::size_t>(format_.channels);
    auto want = static_cast<uint32_t>(std::min(maxFrames, kUnpackFrames));
    std::size_t got = WavpackUnpackSamples(context_, unpacked_.data(), want);
    int errors = WavpackGetNumErrors(context_);
    if (errors != errors_) {
        trace("wavpack: %d blocks failed their checksum so far (libwavpack plays them as silence)", errors);
        errors_ = errors;
    }
    if (got == 0) {
        std::int64_t total = WavpackGetNumSamples64(context_), at = WavpackGetSampleIndex64(context_);
        if (total > at)
            trace("wavpack: the file ends at frame %lld of the %lld its header gives", static_cast<long long>(at),
                  static_cast<long long>(total));
    }
    std::size_t samples = got * channels;
    if (float_) {
        std::memcpy(frames, unpacked_.data(), samples * sizeof(float));
    } else {
        for (std::size_t i = 0; i < samples; ++i) frames[i] = static_cast<float>(unpacked_[i]) * scale_;
    }
    return got;
}

// The correction file beside a hybrid file, or nullptr (traced).
std::unique_ptr<ByteSource> correctionFor(ByteSource& source, std::int64_t start) {
    unsigned char header[kWavpackHeaderBytes];
    if (!source.seek(start) || source.readFully(header, sizeof header) != sizeof header ||
        !isWavpackBlockHeader(header) || (wavpackBlockFlags(header) & kWavpackHybridFlag) == 0)
        return nullptr;
    std::string why;
    std::unique_ptr<ByteSource> correction = source.openCompanion(".wvc", why);
    if (!correction) trace("wavpack: no correction file: %s", why.c_str());
    return correction;
}

}  // namespace

std::unique_ptr<Decoder> openWavpackDecoder(ByteSource& source, Error& error) {
    const std::int64_t start = skipId3v2Tags(source, 0);
    std::unique_ptr<ByteSource> correction = correctionFor(source, start);
    if (!source.seek(start) || (correction && !correction->seek(0)))
        return fail(error, kMciReadFailed, "wavpack: cannot seek to the start"), nullptr;
    // Floats normalised to [-1, 1]; DSD decimated to PCM. No tags: they
    // would be read from the end of the file, for nothing that plays.
    int flags = OPEN_NORMALIZE | OPEN_DSD_AS_PCM | (correction ? OPEN_WVC : 0);
    char reason[80] = {};
    WavpackContext* context = WavpackOpenFileInputEx64(&kSourceReader, &source, correction.get(), reason, flags, 0);
    if (context == nullptr) {
        fail(error, kMciBadFormat, "libwavpack refuses it: %s", reason);
        return nullptr;
    }
    // Kept either way: libwavpack holds on to it.
    if (correction && (WavpackGetMode(context) & MODE_WVC) == 0)
        trace("wavpack: libwavpack does not use the correction file");
    auto decoder = std::make_unique<WavpackDecoder>(context, std::move(correction));
    if (!decoder->start(error)) return nullptr;
    return decoder;
}

}  // namespace mm
