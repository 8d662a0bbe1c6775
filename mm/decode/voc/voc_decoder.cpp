#include "mm/decode/voc/voc_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mm/convert/resample/rate_converter.h"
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

// Runs of sound at another rate than the stream's, converted whole while
// short, and kept by their input so that a run heard again (a loop's body)
// costs a look-up, not a new conversion. A run is converted the same way
// however it arrives, so a kept output is exactly what converting again
// would give.
class RunCache {
public:
    // The converted frames of `input` (its first `firstChunk` frames arrived
    // first) at `inRate`, or nullptr when not kept.
    const std::vector<float>* find(int inRate, std::size_t firstChunk, const std::vector<float>& input) const {
        auto range = entries_.equal_range(key(inRate, firstChunk, input));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.input == input) return &it->second.output;
        return nullptr;
    }
    void keep(int inRate, std::size_t firstChunk, const std::vector<float>& input, const std::vector<float>& output) {
        std::size_t size = input.size() + output.size();
        if (held_ + size > kMostFloats) return;
        held_ += size;
        entries_.emplace(key(inRate, firstChunk, input), Entry{input, output});
    }

private:
    static constexpr std::size_t kMostFloats = std::size_t{1} << 20;  // 4 MiB
    struct Entry {
        std::vector<float> input, output;
    };
    static std::size_t key(int inRate, std::size_t firstChunk, const std::vector<float>& input) {
        std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size() * sizeof(float));
        return std::hash<std::string_view>{}(bytes) ^ (static_cast<std::size_t>(inRate) * 0x9E3779B97F4A7C15u) ^
               (firstChunk << 40);
    }
    std::unordered_multimap<std::size_t, Entry> entries_;
    std::size_t held_ = 0;
};

class VocDecoder final : public Decoder {
public:
    VocDecoder(ByteSource& source, StreamFormat format)
        : walker_(source),
          format_(format),
          raw_(kChunkBytes),
          decoded_(kChunkFrames * kMaxChannels),
          mapped_(kChunkFrames * static_cast<std::size_t>(format.channels)) {}

    bool start(Error& error) { return walker_.open(error); }

    StreamFormat format() const override { return format_; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override;

private:
    // What read() does next. A run's last frames leave before the silence
    // or piece that ended it, which waits in afterRun_.
    enum class Stage {
        Walk,       // ask the walker for the next piece
        Decode,     // decode the next chunk of the current sound piece
        PassOn,     // pass mapped_ on: copied at the stream's rate, else through converter_
        Silence,    // give silenceLeft_ frames of silence
        DrainRun,   // converter_ is finishing a long run: give what it holds
        ReplayRun,  // give the converted short run in converted_
        Done,       // the walker has ended and every frame is out
    };

    Stage nextPiece();
    Stage endRun(Stage after, Error& error);
    bool takeChunk(std::size_t count, Error& error);
    bool convertShortRun(Error& error);
    void stopWalking(const Error& why);
    std::size_t decodePiece(float* out, std::size_t maxFrames, Error& error);
    std::size_t passOn(float* out, std::size_t room, Error& error);

    VocBlockWalker walker_;
    StreamFormat format_;
    RateConverter converter_;
    Stage stage_ = Stage::Walk;
    Stage afterRun_ = Stage::Walk;  // where a run's end leads once its frames are out

    VocPiece piece_;
    Error pendingError_;  // a failure held back until the frames before it are out
    std::int64_t silenceLeft_ = 0;

    // Decoder state that runs on across continuation blocks.
    CreativeAdpcmState adpcm_;
    std::size_t carried_ = 0;  // bytes of an unfinished frame at the front of raw_

    std::vector<unsigned char> raw_;
    std::vector<float> decoded_;  // frames in the block's own channel count
    std::vector<float> mapped_;   // the same in the stream's channel count, not yet passed on
    std::size_t mappedFrom_ = 0, mappedLeft_ = 0;
    std::size_t firstFeed_ = 0;  // frames the converter's first feed of a run may take

    // A run at another rate than the stream's, gathered until it ends or
    // grows long: a short run is converted whole (or found in cache_).
    struct Run {
        int rate = 0;            // 0: no run is open
        bool streaming = false;  // long: fed to converter_ as it comes
        std::size_t firstChunk = 0;
        std::vector<float> input;
    } run_;
    std::vector<float> converted_;
    std::size_t convertedFrom_ = 0;
    RunCache cache_;
};

// Samples (frames times channels) of a run gathered before it is converted
// whole: past this, a run is long enough for its conversion to cost little
// beside its sound, and streams.
constexpr std::size_t kShortRunSamples = std::size_t{1} << 18;

void VocDecoder::stopWalking(const Error& why) {
    if (why.failed()) pendingError_ = why;
    Error error;
    stage_ = endRun(Stage::Done, error);
    if (error.failed() && !pendingError_.failed()) pendingError_ = error;
}

// Ends the open run, if any; returns the stage that gives its last frames,
// or `after` when it has none left.
VocDecoder::Stage VocDecoder::endRun(Stage after, Error& error) {
    if (run_.rate == 0) return after;
    afterRun_ = after;
    const bool streaming = run_.streaming;
    if (streaming) {
        converter_.finish();
    } else if (!convertShortRun(error)) {
        run_ = Run{};
        return Stage::Done;
    }
    run_.rate = 0;
    run_.streaming = false;
    run_.input.clear();
    return streaming ? Stage::DrainRun : Stage::ReplayRun;
}

bool VocDecoder::convertShortRun(Error& error) {
    converted_.clear();
    convertedFrom_ = 0;
    const auto channels = static_cast<std::size_t>(format_.channels);
    const std::size_t frames = run_.input.size() / channels;
    // A run too short for a single frame at the stream's rate gives none:
    // no need to start a converter for it.
    if (std::llround(static_cast<double>(frames) * format_.sampleRate / run_.rate) == 0) return true;
    if (const std::vector<float>* kept = cache_.find(run_.rate, run_.firstChunk, run_.input)) {
        converted_ = *kept;
        return true;
    }
    if (!converter_.begin(run_.rate, format_.sampleRate, format_.channels, error)) return false;
    std::vector<float> out(kChunkFrames * channels);
    std::size_t from = 0;
    while (from < frames) {
        std::size_t offer = from == 0 ? run_.firstChunk : frames - from;
        std::size_t used = 0;
        std::size_t written =
            converter_.feed(run_.input.data() + from * channels, offer, used, out.data(), kChunkFrames, error);
        if (error.failed()) return false;
        if (used == 0 && written == 0) return fail(error, kMciReadFailed, "libsoxr takes no more input");
        converted_.insert(converted_.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written * channels));
        from += used;
    }
    converter_.finish();
    while (std::size_t written = converter_.drain(out.data(), kChunkFrames, error))
        converted_.insert(converted_.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written * channels));
    if (error.failed()) return false;
    cache_.keep(run_.rate, run_.firstChunk, run_.input, converted_);
    return true;
}

VocDecoder::Stage VocDecoder::nextPiece() {
    Error walkError;
    VocPiece piece;
    if (!walker_.next(piece, walkError)) {
        stopWalking(walkError);
        return stage_;
    }
    piece_ = piece;
    const bool sound = piece.kind == VocPiece::Kind::Sound;
    const Stage start = sound ? Stage::Decode : Stage::Silence;
    if (!sound)
        silenceLeft_ =
            (piece.silentFrames * format_.sampleRate + piece.format.sampleRate / 2) / piece.format.sampleRate;
    if (sound && !piece.continuation) {
        carried_ = 0;
        if (isAdpcm(piece.format.codec)) {
            // The reference byte: the sample the codes of this block start from.
            unsigned char reference = 0x80;
            Error readError;
            if (walker_.readData(&reference, 1, readError) < 0) {
                stopWalking(readError);
                return stage_;
            }
            adpcm_ = adpcmStateFromReference(reference);
        }
    }
    // A run goes on through sound pieces at its rate; anything else ends it.
    if (run_.rate != 0 && (!sound || piece.format.sampleRate != run_.rate)) {
        Error error;
        Stage next = endRun(start, error);
        if (error.failed()) {
            stopWalking(error);
            return stage_;
        }
        return next;
    }
    return start;
}

// Takes `count` frames just decoded into decoded_: maps them to the
// stream's channels and passes them on, or adds them to the open run.
bool VocDecoder::takeChunk(std::size_t count, Error& error) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    mapChannels(decoded_.data(), piece_.format.channels, mapped_.data(), format_.channels, count);
    mappedFrom_ = 0;
    mappedLeft_ = count;
    const int rate = piece_.format.sampleRate;
    if (rate == format_.sampleRate || run_.streaming) {
        stage_ = Stage::PassOn;
        return true;
    }
    if (run_.rate == 0) {
        run_.rate = rate;
        run_.firstChunk = count;
    }
    run_.input.insert(run_.input.end(), mapped_.begin(),
                      mapped_.begin() + static_cast<std::ptrdiff_t>(count * channels));
    mappedLeft_ = 0;
    if (run_.input.size() <= kShortRunSamples) return true;
    // Long: from here on the run streams through the converter, starting
    // with what was gathered, its first chunk fed first as when it came.
    if (!converter_.begin(rate, format_.sampleRate, format_.channels, error)) return false;
    run_.streaming = true;
    mapped_.swap(run_.input);
    mappedLeft_ = mapped_.size() / channels;
    firstFeed_ = run_.firstChunk;
    run_.input.clear();
    run_.input.shrink_to_fit();
    stage_ = Stage::PassOn;
    return true;
}

std::size_t VocDecoder::passOn(float* out, std::size_t room, Error& error) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t used = 0, written = 0;
    if (!run_.streaming) {
        used = written = std::min(room, mappedLeft_);
        std::memcpy(out, mapped_.data() + mappedFrom_ * channels, written * channels * sizeof(float));
    } else {
        std::size_t offer = converter_.started() ? mappedLeft_ : std::min(mappedLeft_, firstFeed_);
        written = converter_.feed(mapped_.data() + mappedFrom_ * channels, offer, used, out, room, error);
        if (error.failed()) return 0;
        if (used == 0 && written == 0) {
            fail(error, kMciReadFailed, "libsoxr takes no more input");
            return 0;
        }
    }
    mappedFrom_ += used;
    mappedLeft_ -= used;
    if (mappedLeft_ == 0) {
        stage_ = Stage::Decode;
        if (mapped_.size() > kChunkFrames * channels) {
            // What a long run gathered has been fed: back to one chunk's room.
            mapped_.assign(kChunkFrames * channels, 0.0f);
            mapped_.shrink_to_fit();
        }
    }
    return written;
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
        default:
            break;
    }
    // A frame split between this block and a continuation is finished there.
    carried_ = bytes - frames * perFrame;
    std::memmove(raw_.data(), raw_.data() + frames * perFrame, carried_);
    return frames;
}

std::size_t VocDecoder::read(float* frames, std::size_t maxFrames, Error& error) {
    const auto channels = static_cast<std::size_t>(format_.channels);
    std::size_t done = 0;
    while (done < maxFrames && stage_ != Stage::Done) {
        float* out = frames + done * channels;
        const std::size_t room = maxFrames - done;
        switch (stage_) {
            case Stage::Walk:
                stage_ = nextPiece();
                break;
            case Stage::Decode: {
                Error readError;
                std::size_t count = decodePiece(decoded_.data(), kChunkFrames, readError);
                if (readError.failed()) {
                    stopWalking(readError);
                } else if (count == 0) {
                    stage_ = Stage::Walk;
                } else if (!takeChunk(count, error)) {
                    return 0;
                }
                break;
            }
            case Stage::PassOn:
                done += passOn(out, room, error);
                if (error.failed()) return 0;
                break;
            case Stage::Silence: {
                auto count =
                    static_cast<std::size_t>(std::min<std::int64_t>(silenceLeft_, static_cast<std::int64_t>(room)));
                std::fill(out, out + count * channels, 0.0f);
                silenceLeft_ -= static_cast<std::int64_t>(count);
                done += count;
                if (silenceLeft_ == 0) stage_ = Stage::Walk;
                break;
            }
            case Stage::DrainRun: {
                std::size_t written = converter_.drain(out, room, error);
                if (error.failed()) return 0;
                done += written;
                if (written == 0) stage_ = afterRun_;
                break;
            }
            case Stage::ReplayRun: {
                std::size_t count = std::min(room, converted_.size() / channels - convertedFrom_);
                // copy_n, not memcpy: a run converted to no frames at all leaves
                // nothing to copy and no buffer to copy it from.
                std::copy_n(converted_.data() + convertedFrom_ * channels, count * channels, out);
                convertedFrom_ += count;
                done += count;
                if (convertedFrom_ * channels == converted_.size()) stage_ = afterRun_;
                break;
            }
            case Stage::Done:
                break;
        }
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
