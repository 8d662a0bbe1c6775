#include "mm/decode/voc/voc_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/voc/companding.h"
#include "mm/decode/voc/creative_adpcm.h"
#include "mm/decode/voc/rate_converter.h"
#include "mm/decode/voc/voc_blocks.h"

namespace mm {
namespace {

// Frames decoded from a block at a time, and the bytes that may take.
constexpr std::size_t kChunkFrames = 2048;
constexpr std::size_t kChunkBytes = kChunkFrames * 2 * kMaxChannels;

AdpcmWidth adpcmWidth(VocCodec codec) {
    return codec == VocCodec::Adpcm4 ? AdpcmWidth::Bits4
           : codec == VocCodec::Adpcm3 ? AdpcmWidth::Bits3
                                       : AdpcmWidth::Bits2;
}

bool isAdpcm(VocCodec codec) {
    return codec == VocCodec::Adpcm4 || codec == VocCodec::Adpcm3 || codec == VocCodec::Adpcm2;
}

float fromUnsigned8(std::uint8_t value) { return (static_cast<float>(value) - 128.0f) / 128.0f; }
float fromSigned16(int value) { return static_cast<float>(value) / 32768.0f; }

// Whether a piece has at least one sample in it.
bool holdsSound(const VocPiece& piece) {
    if (piece.kind == VocPiece::Kind::Silence) return false;
    std::int64_t perFrame = vocBytesPerFrame(piece.format);
    if (perFrame == 0) return piece.dataBytes > (piece.continuation ? 0 : 1);
    return piece.dataBytes >= perFrame;
}

// Maps frames of `from` channels onto `to` channels: a mono block fills
// every channel, a block with more channels is averaged down to mono, and
// otherwise channels match by position (missing ones are silent).
void mapChannels(const float* in, int from, float* out, int to, std::size_t frames) {
    if (from == to) {
        std::memcpy(out, in, frames * static_cast<std::size_t>(to) * sizeof(float));
        return;
    }
    for (std::size_t i = 0; i < frames; ++i, in += from, out += to) {
        if (from == 1) {
            std::fill(out, out + to, in[0]);
        } else if (to == 1) {
            float sum = 0;
            for (int c = 0; c < from; ++c) sum += in[c];
            out[0] = sum / static_cast<float>(from);
        } else {
            for (int c = 0; c < to; ++c) out[c] = c < from ? in[c] : 0.0f;
        }
    }
}

class VocDecoder final : public Decoder {
public:
    VocDecoder(ByteSource& source, StreamFormat format)
        : walker_(source), format_(format), raw_(kChunkBytes),
          decoded_(kChunkFrames * kMaxChannels), mapped_(kChunkFrames * static_cast<std::size_t>(format.channels)) {}

    bool start(Error& error) { return walker_.open(error); }

    StreamFormat format() const override { return format_; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    bool nextPiece();
    void stopWalking(const Error& why);
    std::size_t decodePiece(float* out, std::size_t maxFrames, Error& error);

    VocBlockWalker walker_;
    StreamFormat format_;
    RateConverter converter_;

    VocPiece piece_;
    bool havePiece_ = false;
    bool walkerDone_ = false;
    Error pendingError_;  // a failure held back until the frames before it are out
    std::int64_t silenceLeft_ = 0;

    // Decoder state that runs on across continuation blocks.
    CreativeAdpcmState adpcm_;
    std::size_t carried_ = 0;  // bytes of an unfinished frame at the front of raw_

    std::vector<unsigned char> raw_;
    std::vector<float> decoded_;  // frames in the block's own channel count
    std::vector<float> mapped_;   // the same in the stream's channel count, not yet passed on
    std::size_t mappedFrom_ = 0, mappedLeft_ = 0;
    bool mappedNative_ = false;   // at the stream's rate: copied out, not converted
};

void VocDecoder::stopWalking(const Error& why) {
    walkerDone_ = true;
    havePiece_ = false;
    if (why.failed()) pendingError_ = why;
    if (converter_.active()) converter_.finish();
}

bool VocDecoder::nextPiece() {
    havePiece_ = false;
    if (walkerDone_) return false;
    Error walkError;
    VocPiece piece;
    if (!walker_.next(piece, walkError)) {
        stopWalking(walkError);
        return false;
    }
    bool startsRun = piece.kind == VocPiece::Kind::Sound && piece.format.sampleRate != format_.sampleRate;
    if (converter_.active() && (!startsRun || piece.format.sampleRate != converter_.inputRate())) converter_.finish();
    if (piece.kind == VocPiece::Kind::Silence) {
        silenceLeft_ = (piece.silentFrames * format_.sampleRate + piece.format.sampleRate / 2) / piece.format.sampleRate;
        return true;
    }
    if (!piece.continuation) {
        carried_ = 0;
        if (isAdpcm(piece.format.codec)) {
            // The reference byte: the sample the codes of this block start from.
            unsigned char reference = 0x80;
            Error readError;
            if (walker_.readData(&reference, 1, readError) < 0) {
                stopWalking(readError);
                return false;
            }
            adpcm_ = adpcmStateFromReference(reference);
        }
    }
    piece_ = piece;
    havePiece_ = true;
    return true;
}

std::size_t VocDecoder::decodePiece(float* out, std::size_t maxFrames, Error& error) {
    const VocFormat& format = piece_.format;
    if (isAdpcm(format.codec)) {
        AdpcmWidth width = adpcmWidth(format.codec);
        std::size_t perByte = adpcmSamplesPerByte(width);
        std::int64_t got = walker_.readData(raw_.data(), maxFrames / perByte, error);
        if (got <= 0) return 0;
        std::uint8_t samples[4];
        for (std::int64_t i = 0; i < got; ++i) {
            std::size_t count = decodeAdpcmByte(adpcm_, width, raw_[static_cast<std::size_t>(i)], samples);
            for (std::size_t k = 0; k < count; ++k) *out++ = fromUnsigned8(samples[k]);
        }
        return static_cast<std::size_t>(got) * perByte;
    }
    auto perFrame = static_cast<std::size_t>(vocBytesPerFrame(format));
    std::int64_t got = walker_.readData(raw_.data() + carried_, maxFrames * perFrame - carried_, error);
    if (got <= 0) return 0;
    std::size_t bytes = carried_ + static_cast<std::size_t>(got);
    std::size_t frames = bytes / perFrame;
    std::size_t samples = frames * static_cast<std::size_t>(format.channels);
    const unsigned char* in = raw_.data();
    switch (format.codec) {
        case VocCodec::Unsigned8:
            for (std::size_t i = 0; i < samples; ++i) out[i] = fromUnsigned8(in[i]);
            break;
        case VocCodec::Signed16:
            for (std::size_t i = 0; i < samples; ++i)
                out[i] = fromSigned16(static_cast<std::int16_t>(in[2 * i] | in[2 * i + 1] << 8));
            break;
        case VocCodec::MuLaw:
            for (std::size_t i = 0; i < samples; ++i) out[i] = fromSigned16(expandMuLaw(in[i]));
            break;
        case VocCodec::ALaw:
            for (std::size_t i = 0; i < samples; ++i) out[i] = fromSigned16(expandALaw(in[i]));
            break;
        default: break;
    }
    // A frame split between this block and a continuation is finished there.
    carried_ = bytes - frames * perFrame;
    std::memmove(raw_.data(), raw_.data() + frames * perFrame, carried_);
    return frames;
}

std::size_t VocDecoder::read(float* frames, std::size_t maxFrames, Error& error) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t done = 0;
    while (done < maxFrames) {
        float* out = frames + done * channels;
        const std::size_t room = maxFrames - done;
        if (mappedLeft_ > 0) {
            std::size_t used = 0, written = 0;
            if (mappedNative_) {
                used = written = std::min(room, mappedLeft_);
                std::memcpy(out, mapped_.data() + mappedFrom_ * channels, written * channels * sizeof(float));
            } else {
                written = converter_.feed(mapped_.data() + mappedFrom_ * channels, mappedLeft_, used, out, room, error);
                if (error.failed()) return 0;
                if (used == 0 && written == 0) {
                    fail(error, kMciReadFailed, "libsoxr takes no more input");
                    return 0;
                }
            }
            mappedFrom_ += used;
            mappedLeft_ -= used;
            done += written;
            continue;
        }
        if (converter_.finishing()) {
            std::size_t written = converter_.drain(out, room, error);
            if (error.failed()) return 0;
            done += written;
            continue;
        }
        if (silenceLeft_ > 0) {
            auto count = static_cast<std::size_t>(std::min<std::int64_t>(silenceLeft_, static_cast<std::int64_t>(room)));
            std::fill(out, out + count * channels, 0.0f);
            silenceLeft_ -= static_cast<std::int64_t>(count);
            done += count;
            continue;
        }
        if (havePiece_) {
            Error readError;
            std::size_t count = decodePiece(decoded_.data(), kChunkFrames, readError);
            if (readError.failed()) {
                stopWalking(readError);
                continue;
            }
            if (count == 0) {
                havePiece_ = false;
                continue;
            }
            mappedNative_ = piece_.format.sampleRate == format_.sampleRate;
            if (!mappedNative_ && !converter_.active() &&
                !converter_.begin(piece_.format.sampleRate, format_.sampleRate, format_.channels, error))
                return 0;
            mapChannels(decoded_.data(), piece_.format.channels, mapped_.data(), format_.channels, count);
            mappedFrom_ = 0;
            mappedLeft_ = count;
            continue;
        }
        if (!nextPiece() && walkerDone_ && !converter_.finishing()) break;
    }
    if (done == 0 && pendingError_.failed()) {
        error = pendingError_;
        trace("voc: %s", error.reason);
    }
    return done;
}

}  // namespace

std::unique_ptr<Decoder> openVocDecoder(ByteSource& source, Error& error) {
    // The stream takes the format of the first block that holds sound; a
    // walk ahead finds it, then playing starts over from the first block.
    VocBlockWalker scout(source);
    if (!scout.open(error)) return nullptr;
    VocPiece piece;
    bool found = false;
    while (!found && scout.next(piece, error)) found = holdsSound(piece);
    if (error.failed()) return nullptr;
    if (!found) {
        fail(error, kMciNoSound, "no block holds any sound");
        return nullptr;
    }
    StreamFormat format{piece.format.sampleRate, piece.format.channels};
    auto decoder = std::make_unique<VocDecoder>(source, format);
    if (!decoder->start(error)) return nullptr;
    return decoder;
}

}  // namespace mm
