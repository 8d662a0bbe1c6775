#include "mm/decode/voc/voc_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/voc/companding.h"
#include "mm/decode/voc/creative_adpcm.h"
#include "mm/decode/voc/voc_blocks.h"

namespace mm {
namespace {

// Frames decoded from a block at a time, and the bytes that may take.
constexpr std::size_t kChunkFrames = 2048;
constexpr std::size_t kChunkBytes = kChunkFrames * 2 * kMaxChannels;

AdpcmWidth adpcmWidth(VocCodec codec) {
    return codec == VocCodec::Adpcm4   ? AdpcmWidth::Bits4
           : codec == VocCodec::Adpcm3 ? AdpcmWidth::Bits3
                                       : AdpcmWidth::Bits2;
}

float fromUnsigned8(std::uint8_t value) { return (static_cast<float>(value) - 128.0f) / 128.0f; }
float fromSigned16(int value) { return static_cast<float>(value) / 32768.0f; }

// The shape of a sound piece's frames: its rate and channel count, its
// speakers the usual ones for that count (VOC names none).
StreamFormat shapeOf(const VocFormat& format) { return StreamFormat{format.sampleRate, format.channels}; }

// Whether a piece has at least one sample in it.
bool holdsSound(const VocPiece& piece) {
    if (piece.kind == VocPiece::Kind::Silence) return false;
    std::int64_t perFrame = vocBytesPerFrame(piece.format);
    if (perFrame == 0) return piece.dataBytes > (piece.continuation ? 0 : 1);
    return piece.dataBytes >= perFrame;
}

// Expands `count` samples of a byte-per-sample codec (16-bit ones take two
// bytes each) from `in` to floats in `out`.
void expandSamples(VocCodec codec, const unsigned char* in, std::size_t count, float* out) {
    switch (codec) {
        case VocCodec::Unsigned8:
            for (std::size_t i = 0; i < count; ++i) out[i] = fromUnsigned8(in[i]);
            break;
        case VocCodec::Signed16:
            for (std::size_t i = 0; i < count; ++i)
                out[i] = fromSigned16(static_cast<std::int16_t>(in[2 * i] | in[2 * i + 1] << 8));
            break;
        case VocCodec::MuLaw:
            for (std::size_t i = 0; i < count; ++i) out[i] = fromSigned16(expandMuLaw(in[i]));
            break;
        case VocCodec::ALaw:
            for (std::size_t i = 0; i < count; ++i) out[i] = fromSigned16(expandALaw(in[i]));
            break;
        default:
            break;
    }
}

// Decodes the walker's pieces into frames. The frames of each piece come
// out in the piece's own rate and channel count: a piece in another shape
// than the frames before it starts a new segment, at the start of a read.
// A silence is a duration, so it plays in the shape of the frames around it.
class VocDecoder final : public Decoder {
public:
    VocDecoder(ByteSource& source, StreamFormat first)
        : walker_(source), format_(first), raw_(kChunkBytes), decoded_(kChunkFrames * kMaxChannels) {}

    bool start(Error& error) { return walker_.open(error); }

    StreamFormat format() const override { return format_; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    // What read() does next.
    enum class Stage {
        Walk,     // ask the walker for the next piece
        Decode,   // decode the next chunk of the sound piece into decoded_
        PassOn,   // hand out decoded_, in the piece's segment
        Silence,  // give silenceLeft_ frames of silence
        Done,     // the walk has ended or failed: nothing more comes
    };

    Stage nextPiece(Error& error);
    Stage decodeChunk(Error& error);
    std::size_t decodeAdpcm(float* out, Error& error);
    std::size_t decodePcm(float* out, Error& error);
    // Makes the piece's shape the current one when the read has given
    // nothing yet; false when the read must end first (`given` frames out).
    bool enterSegment(std::size_t given);
    std::size_t passOn(float* out, std::size_t room);
    std::size_t giveSilence(float* out, std::size_t room);

    VocBlockWalker walker_;
    StreamFormat format_;  // the current segment's shape
    Stage stage_ = Stage::Walk;
    VocPiece piece_;
    std::int64_t silenceLeft_ = 0;

    // Decoder state that runs on across continuation blocks.
    CreativeAdpcmState adpcm_;
    std::size_t carried_ = 0;  // bytes of an unfinished frame at the front of raw_

    std::vector<unsigned char> raw_;
    std::vector<float> decoded_;  // frames in the piece's channel count, not yet handed out
    std::size_t decodedFrom_ = 0, decodedLeft_ = 0;
};

VocDecoder::Stage VocDecoder::nextPiece(Error& error) {
    if (!walker_.next(piece_, error)) return Stage::Done;
    if (piece_.kind == VocPiece::Kind::Silence) {
        const std::int64_t rate = piece_.format.sampleRate;
        silenceLeft_ = (piece_.silentFrames * format_.sampleRate + rate / 2) / rate;
        return Stage::Silence;
    }
    if (!piece_.continuation) {
        carried_ = 0;
        if (isAdpcm(piece_.format.codec)) {
            // The reference byte: the sample the codes of this block start from.
            unsigned char reference = 0x80;
            if (walker_.readData(&reference, 1, error) < 0) return Stage::Done;
            adpcm_ = adpcmStateFromReference(reference);
        }
    }
    return Stage::Decode;
}

VocDecoder::Stage VocDecoder::decodeChunk(Error& error) {
    const std::size_t count =
        isAdpcm(piece_.format.codec) ? decodeAdpcm(decoded_.data(), error) : decodePcm(decoded_.data(), error);
    if (error.failed()) return Stage::Done;
    if (count == 0) return Stage::Walk;
    decodedFrom_ = 0;
    decodedLeft_ = count;
    return Stage::PassOn;
}

std::size_t VocDecoder::decodeAdpcm(float* out, Error& error) {
    const AdpcmWidth width = adpcmWidth(piece_.format.codec);
    const std::size_t perByte = adpcmSamplesPerByte(width);
    std::int64_t got = walker_.readData(raw_.data(), kChunkFrames / perByte, error);
    if (got <= 0) return 0;
    std::uint8_t samples[4];
    for (std::int64_t i = 0; i < got; ++i) {
        std::size_t count = decodeAdpcmByte(adpcm_, width, raw_[static_cast<std::size_t>(i)], samples);
        for (std::size_t k = 0; k < count; ++k) *out++ = fromUnsigned8(samples[k]);
    }
    return static_cast<std::size_t>(got) * perByte;
}

std::size_t VocDecoder::decodePcm(float* out, Error& error) {
    const auto perFrame = static_cast<std::size_t>(vocBytesPerFrame(piece_.format));
    std::int64_t got = walker_.readData(raw_.data() + carried_, kChunkFrames * perFrame - carried_, error);
    if (got <= 0) return 0;
    const std::size_t bytes = carried_ + static_cast<std::size_t>(got);
    const std::size_t frames = bytes / perFrame;
    expandSamples(piece_.format.codec, raw_.data(), frames * static_cast<std::size_t>(piece_.format.channels), out);
    // A frame split between this block and a continuation is finished there.
    carried_ = bytes - frames * perFrame;
    std::memmove(raw_.data(), raw_.data() + frames * perFrame, carried_);
    return frames;
}

bool VocDecoder::enterSegment(std::size_t given) {
    const StreamFormat shape = shapeOf(piece_.format);
    if (shape.sameShape(format_)) return true;
    if (given > 0) return false;
    format_ = shape;
    return true;
}

std::size_t VocDecoder::passOn(float* out, std::size_t room) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t count = std::min(room, decodedLeft_);
    std::memcpy(out, decoded_.data() + decodedFrom_ * channels, count * channels * sizeof(float));
    decodedFrom_ += count;
    decodedLeft_ -= count;
    if (decodedLeft_ == 0) stage_ = Stage::Decode;
    return count;
}

std::size_t VocDecoder::giveSilence(float* out, std::size_t room) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(silenceLeft_, static_cast<std::int64_t>(room)));
    std::fill(out, out + count * static_cast<std::size_t>(format_.channels), 0.0f);
    silenceLeft_ -= static_cast<std::int64_t>(count);
    if (silenceLeft_ == 0) stage_ = Stage::Walk;
    return count;
}

std::size_t VocDecoder::read(float* frames, std::size_t maxFrames, Error& error) {
    std::size_t done = 0;
    while (done < maxFrames && stage_ != Stage::Done) {
        switch (stage_) {
            case Stage::Walk:
                stage_ = nextPiece(error);
                break;
            case Stage::Decode:
                stage_ = decodeChunk(error);
                break;
            case Stage::PassOn:
                if (!enterSegment(done)) return done;
                done += passOn(frames + done * static_cast<std::size_t>(format_.channels), maxFrames - done);
                break;
            case Stage::Silence:
                done += giveSilence(frames + done * static_cast<std::size_t>(format_.channels), maxFrames - done);
                break;
            case Stage::Done:
                break;
        }
    }
    if (error.failed()) trace("voc: %s", error.reason);
    return done;
}

}  // namespace

std::unique_ptr<Decoder> openVocDecoder(ByteSource& source, Error& error) {
    // The first segment's shape is the first block that holds sound's; a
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
    auto decoder = std::make_unique<VocDecoder>(source, shapeOf(piece.format));
    if (!decoder->start(error)) return nullptr;
    return decoder;
}

}  // namespace mm
