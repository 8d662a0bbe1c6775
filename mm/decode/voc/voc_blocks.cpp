// Creative voice files.
//
// Header (26 bytes in every file seen, but the offset field is what counts):
//   0  "Creative Voice File" 0x1A
//   20 u16  offset of the first block
//   22 u16  version, 0x010A (1.10) or 0x0114 (1.20)
//   24 u16  check word, ~version + 0x1234
//
// Then blocks: a type byte and, for every type but 0, a 24-bit body size.
// All numbers are little-endian. The time constants give the rate:
// 1-byte  rate = 1000000 / (256 - tc)
// 2-byte  rate = 256000000 / (channels * (65536 - tc))
// (a rate within 0.1% of a common one, 44100 Hz say, is taken to be it)
//
//   type body                                       meaning
//   0    (no size)                                  end of the sound
//   1    tc:u8 codec:u8 data...                     sound data, mono
//   2    data...                                    more data in the previous sound block's format
//   3    length-1:u16 tc:u8                         silence of `length` samples
//   4    marker:u16                                 a mark for the application; no sound
//   5    text... 0                                  a comment; no sound
//   6    count:u16                                  repeat start: the blocks up to the next type 7
//                                                   play count+1 times; 0xFFFF means endlessly
//   7    (empty)                                    repeat end
//   8    tc:u16 codec:u8 mode:u8 (0 mono, 1 stereo) extended format; the next type 1 block is in
//                                                   this format and its own tc and codec are ignored
//   9    rate:u32 bits:u8 channels:u8 codec:u16     sound data in the 1.20 format
//        reserved:4 data...
//   other                                           skipped by its size
//
// Codec numbers: 0 8-bit unsigned PCM, 1 Creative ADPCM 4-bit, 2 ADPCM
// 3-bit ("2.6-bit"), 3 ADPCM 2-bit, 4 16-bit signed PCM, 6 A-law, 7 mu-law.
// ADPCM data of a type 1 or 9 block opens with a reference byte: the sample
// the codes start from. Type 2 blocks carry on from where the data stopped.
//
// How this walker reads what the format leaves open:
// - An endless repeat plays its body once, so that playing always ends.
//   Repeats do not nest: a start inside an open loop and its end play once
//   per pass of the outer loop; an end with no open loop is ignored; a loop
//   that is still open when the sound ends is not repeated. A pass that
//   gives nothing to play ends its loop.
// - A block whose size runs past the end of the file plays what is there.
// - A type 2 block with no sound block before it, and a block too small for
//   its own fields, are skipped.
// - A wrong check word or an unknown version only gets a trace line.
// - sox writes its one sound block's size modulo 2^24 (a block of 16 MiB
//   or more gets a size that ends it early), a type 9 block's also 8 bytes
//   short (it counts 4 bytes of fields, not 12), then the terminator. When
//   no block starts where such a block says it ends, and the file ends
//   (or has just its terminator left) where the full size would end it,
//   the block is taken to run there (up to 256 wraps: 4 GiB).
// - A block that runs past the end of a file whose last byte is 0 ends
//   before that byte: it is the terminator, not a sample.
#include "mm/decode/voc/voc_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mm/core/stream_format.h"
#include "mm/core/trace.h"

namespace mm {
namespace {

constexpr char kMagic[] = "Creative Voice File\x1A";
constexpr std::size_t kMagicLength = sizeof kMagic - 1;
constexpr std::int64_t kHeaderBytes = 26;
constexpr unsigned kEndlessRepeat = 0xFFFF;
// Where a block's 24-bit size field wraps, and how many wraps of a size sox
// wrote are believed (256: blocks up to 4 GiB).
constexpr std::int64_t kSizeWrap = std::int64_t{1} << 24;
constexpr std::int64_t kWrapsBelieved = 256;

enum BlockType : unsigned char {
    kTerminator = 0,
    kSoundData = 1,
    kContinuation = 2,
    kSilence = 3,
    kMarker = 4,
    kText = 5,
    kRepeatStart = 6,
    kRepeatEnd = 7,
    kExtended = 8,
    kNewSoundData = 9,
};

unsigned le16(const unsigned char* bytes) { return bytes[0] | static_cast<unsigned>(bytes[1]) << 8; }
std::uint32_t le24(const unsigned char* bytes) { return le16(bytes) | static_cast<std::uint32_t>(bytes[2]) << 16; }
std::uint32_t le32(const unsigned char* bytes) { return le24(bytes) | static_cast<std::uint32_t>(bytes[3]) << 24; }

// A time constant only comes near the rate a file was made at: the 2-byte
// one of a 44100 Hz file gives 44107.5 Hz. A rate within 0.1% of a common
// one is taken to be it; any other is rounded.
int rateFromTimeConstant(double exact) {
    for (int common : {8000, 11025, 16000, 22050, 32000, 44100, 48000})
        if (std::fabs(exact - common) <= common * 0.001) return common;
    return static_cast<int>(std::lround(exact));
}

int rateFromByte(unsigned timeConstant) { return rateFromTimeConstant(1000000.0 / (256 - timeConstant)); }

bool codecFromNumber(unsigned number, VocCodec& codec) {
    switch (number) {
        case 0:
            codec = VocCodec::Unsigned8;
            return true;
        case 1:
            codec = VocCodec::Adpcm4;
            return true;
        case 2:
            codec = VocCodec::Adpcm3;
            return true;
        case 3:
            codec = VocCodec::Adpcm2;
            return true;
        case 4:
            codec = VocCodec::Signed16;
            return true;
        case 6:
            codec = VocCodec::ALaw;
            return true;
        case 7:
            codec = VocCodec::MuLaw;
            return true;
        default:
            return false;
    }
}

bool isAdpcm(VocCodec codec) {
    return codec == VocCodec::Adpcm4 || codec == VocCodec::Adpcm3 || codec == VocCodec::Adpcm2;
}

// The checks every sound format passes before any of its data is decoded.
bool checkFormat(const VocFormat& format, std::int64_t offset, Error& error) {
    if (format.sampleRate < kMinSampleRate || format.sampleRate > kMaxSampleRate)
        return fail(error, kMciBadFormat, "sound block at byte %lld: a rate of %d Hz is outside %d to %d Hz",
                    static_cast<long long>(offset), format.sampleRate, kMinSampleRate, kMaxSampleRate);
    if (format.channels < 1 || format.channels > kMaxChannels)
        return fail(error, kMciBadFormat, "sound block at byte %lld: %d channels is outside 1 to %d",
                    static_cast<long long>(offset), format.channels, kMaxChannels);
    if (isAdpcm(format.codec) && format.channels != 1)
        return fail(error, kMciBadFormat, "sound block at byte %lld: Creative ADPCM with %d channels (it is mono only)",
                    static_cast<long long>(offset), format.channels);
    return true;
}

}  // namespace

int vocBytesPerFrame(const VocFormat& format) {
    switch (format.codec) {
        case VocCodec::Unsigned8:
        case VocCodec::MuLaw:
        case VocCodec::ALaw:
            return format.channels;
        case VocCodec::Signed16:
            return 2 * format.channels;
        case VocCodec::Adpcm4:
        case VocCodec::Adpcm3:
        case VocCodec::Adpcm2:
            break;
    }
    return 0;
}

bool VocBlockWalker::open(Error& error) {
    unsigned char header[kHeaderBytes];
    if (!source_.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start");
    std::int64_t got = source_.readFully(header, sizeof header);
    if (got < 0) return fail(error, kMciReadFailed, "cannot read the header");
    if (got < static_cast<std::int64_t>(kMagicLength) || std::memcmp(header, kMagic, kMagicLength) != 0)
        return fail(error, kMciUnsupportedContent, "no \"Creative Voice File\" header");
    if (got < kHeaderBytes)
        return fail(error, kMciNoSound, "the header is cut short at %lld bytes", static_cast<long long>(got));

    unsigned firstBlock = le16(header + 20);
    unsigned version = le16(header + 22);
    unsigned check = le16(header + 24);
    if (version != 0x010A && version != 0x0114)
        trace("voc: version %u.%02u is not 1.10 or 1.20; reading on", version >> 8, version & 0xFF);
    if (check != ((~version + 0x1234u) & 0xFFFF))
        trace("voc: check word 0x%04x does not match version 0x%04x; reading on", check, version);
    std::int64_t size = source_.size();
    if (static_cast<std::int64_t>(firstBlock) > size)
        return fail(error, kMciNoSound, "the header puts the first block at byte %u, past the end (%lld bytes)",
                    firstBlock, static_cast<long long>(size));
    nextBlock_ = firstBlock;
    return true;
}

bool VocBlockWalker::readAt(std::int64_t offset, void* buffer, std::size_t size, Error& error) {
    if (!source_.seek(offset))
        return fail(error, kMciReadFailed, "cannot seek to byte %lld", static_cast<long long>(offset));
    std::int64_t got = source_.readFully(buffer, size);
    if (got < 0) return fail(error, kMciReadFailed, "cannot read at byte %lld", static_cast<long long>(offset));
    return got == static_cast<std::int64_t>(size);
}

std::int64_t VocBlockWalker::bytesSoxLeftOut(std::int64_t declaredEnd, bool newFormat, Error& error) {
    const std::int64_t size = source_.size();
    unsigned char bytes[4] = {};
    if (declaredEnd >= size) return 0;
    std::int64_t got = std::min<std::int64_t>(4, size - declaredEnd);
    if (!readAt(declaredEnd, bytes, static_cast<std::size_t>(got), error)) return 0;
    if (bytes[0] == kTerminator && declaredEnd + 1 == size) return 0;
    if (got == 4 && bytes[0] >= kSoundData && bytes[0] <= kNewSoundData &&
        declaredEnd + 4 + static_cast<std::int64_t>(le24(bytes + 1)) <= size)
        return 0;  // a real block follows
    // The size that was left out is the type 9 shortfall plus whole wraps
    // of the field; only the first wraps are believed, so that a huge file
    // that merely ends at such a distance is not taken for one block.
    const std::int64_t shortfall = newFormat ? 8 : 0;
    for (std::int64_t tail : {0, 1}) {
        std::int64_t extra = size - tail - declaredEnd;
        if (extra < shortfall || (extra - shortfall) % kSizeWrap != 0 ||
            (extra - shortfall) / kSizeWrap > kWrapsBelieved)
            continue;
        if (tail == 0) return extra;
        if (readAt(size - 1, bytes, 1, error) && bytes[0] == kTerminator) return extra;
        if (error.failed()) return 0;
    }
    return 0;
}

bool VocBlockWalker::newSound(std::int64_t blockStart, std::int64_t bodyStart, std::int64_t bodySize,
                              std::int64_t fieldBytes, bool newFormat, const VocFormat& format, VocPiece& piece,
                              Error& error) {
    if (!checkFormat(format, blockStart, error)) return false;
    current_ = format;
    haveCurrent_ = true;
    std::int64_t missing = bytesSoxLeftOut(nextBlock_, newFormat, error);
    if (error.failed()) return false;
    if (missing > 0)
        trace("voc: block at byte %lld runs %lld bytes past the size it gives (as sox writes it)",
              static_cast<long long>(blockStart), static_cast<long long>(missing));
    nextBlock_ += missing;
    return soundPiece(blockStart, bodyStart + fieldBytes, bodySize - fieldBytes + missing, format, false, piece);
}

bool VocBlockWalker::soundPiece(std::int64_t blockStart, std::int64_t bodyStart, std::int64_t bodySize,
                                const VocFormat& format, bool continuation, VocPiece& piece) {
    std::int64_t available = std::max<std::int64_t>(0, source_.size() - bodyStart);
    unsigned char last = 1;
    Error ignored;
    if (bodySize > available && available > 0 && readAt(source_.size() - 1, &last, 1, ignored) && last == kTerminator)
        --available;
    piece = VocPiece{};
    piece.kind = VocPiece::Kind::Sound;
    piece.format = format;
    piece.dataBytes = std::min(bodySize, available);
    piece.continuation = continuation;
    piece.offset = blockStart;
    if (piece.dataBytes < bodySize)
        trace("voc: block at byte %lld claims %lld bytes of sound, the file holds %lld",
              static_cast<long long>(blockStart), static_cast<long long>(bodySize),
              static_cast<long long>(piece.dataBytes));
    dataLeft_ = piece.dataBytes;
    if (dataLeft_ > 0) {
        loop_.bodyPlays = true;
        source_.seek(bodyStart);
    }
    return true;
}

bool VocBlockWalker::next(VocPiece& piece, Error& error) {
    dataLeft_ = 0;
    while (!ended_) {
        std::int64_t blockStart = nextBlock_;
        unsigned char head[4];
        if (!readAt(blockStart, head, 1, error) || head[0] == kTerminator) break;
        if (!readAt(blockStart + 1, head + 1, 3, error)) {
            trace("voc: the block header at byte %lld is cut short", static_cast<long long>(blockStart));
            break;
        }
        const unsigned type = head[0];
        const std::int64_t bodyStart = blockStart + 4;
        const std::int64_t bodySize = le24(head + 1);
        nextBlock_ = bodyStart + bodySize;

        // The fixed fields at the front of the body, as many as the type has.
        unsigned char fields[12] = {};
        std::int64_t fieldBytes = 0;
        switch (type) {
            case kSoundData:
                fieldBytes = 2;
                break;
            case kSilence:
                fieldBytes = 3;
                break;
            case kRepeatStart:
                fieldBytes = 2;
                break;
            case kExtended:
                fieldBytes = 4;
                break;
            case kNewSoundData:
                fieldBytes = 12;
                break;
            default:
                break;
        }
        if (fieldBytes > 0 &&
            (bodySize < fieldBytes || !readAt(bodyStart, fields, static_cast<std::size_t>(fieldBytes), error))) {
            if (error.failed()) return false;
            trace("voc: block %u at byte %lld is too short for its fields; skipped", type,
                  static_cast<long long>(blockStart));
            continue;
        }

        switch (type) {
            case kSoundData: {
                VocFormat format;
                if (haveExtended_) {
                    format = extended_;
                    haveExtended_ = false;
                } else {
                    if (!codecFromNumber(fields[1], format.codec))
                        return fail(error, kMciBadFormat,
                                    "sound block at byte %lld: codec %u is not one this player knows",
                                    static_cast<long long>(blockStart), fields[1]);
                    format.sampleRate = rateFromByte(fields[0]);
                    format.channels = 1;
                }
                return newSound(blockStart, bodyStart, bodySize, 2, false, format, piece, error);
            }
            case kNewSoundData: {
                VocFormat format;
                unsigned codec = le16(fields + 6);
                unsigned bits = fields[4];
                if (!codecFromNumber(codec, format.codec))
                    return fail(error, kMciBadFormat,
                                "sound block at byte %lld: codec 0x%04x is not one this player knows",
                                static_cast<long long>(blockStart), codec);
                std::uint32_t rate = le32(fields);
                format.sampleRate = static_cast<int>(std::min<std::uint32_t>(rate, 0x7FFFFFFF));
                format.channels = fields[5];
                int bytesPerSample = format.channels > 0 ? vocBytesPerFrame(format) / format.channels : 0;
                if (bytesPerSample != 0 && static_cast<int>(bits) != 8 * bytesPerSample)
                    return fail(error, kMciBadFormat,
                                "sound block at byte %lld: %u bits per sample do not fit codec %u",
                                static_cast<long long>(blockStart), bits, codec);
                return newSound(blockStart, bodyStart, bodySize, 12, true, format, piece, error);
            }
            case kContinuation:
                if (!haveCurrent_) {
                    trace("voc: continuation block at byte %lld has no sound block before it; skipped",
                          static_cast<long long>(blockStart));
                    continue;
                }
                return soundPiece(blockStart, bodyStart, bodySize, current_, true, piece);
            case kSilence: {
                piece = VocPiece{};
                piece.kind = VocPiece::Kind::Silence;
                piece.format.sampleRate = rateFromByte(fields[2]);
                piece.silentFrames = static_cast<std::int64_t>(le16(fields)) + 1;
                piece.offset = blockStart;
                loop_.bodyPlays = true;
                return true;
            }
            case kRepeatStart: {
                if (loop_.open) {
                    ++loop_.nestedDepth;
                    trace("voc: repeat at byte %lld is nested in another; it plays once per pass",
                          static_cast<long long>(blockStart));
                    continue;
                }
                unsigned count = le16(fields);
                if (count == kEndlessRepeat)
                    trace("voc: endless repeat at byte %lld plays once", static_cast<long long>(blockStart));
                loop_ = Loop{true, nextBlock_, count == kEndlessRepeat ? 0 : count, 0, false};
                continue;
            }
            case kRepeatEnd:
                if (loop_.nestedDepth > 0) {
                    --loop_.nestedDepth;
                } else if (loop_.open && loop_.repeatsLeft > 0 && loop_.bodyPlays) {
                    --loop_.repeatsLeft;
                    loop_.bodyPlays = false;
                    nextBlock_ = loop_.bodyStart;
                } else {
                    loop_.open = false;
                }
                continue;
            case kExtended: {
                unsigned mode = fields[3];
                if (mode > 1)
                    return fail(error, kMciBadFormat, "extended block at byte %lld: mode %u is neither mono nor stereo",
                                static_cast<long long>(blockStart), mode);
                VocFormat format;
                if (!codecFromNumber(fields[2], format.codec))
                    return fail(error, kMciBadFormat,
                                "extended block at byte %lld: codec %u is not one this player knows",
                                static_cast<long long>(blockStart), fields[2]);
                format.channels = static_cast<int>(mode) + 1;
                format.sampleRate = rateFromTimeConstant(256000000.0 / (format.channels * (65536.0 - le16(fields))));
                extended_ = format;
                haveExtended_ = true;
                continue;
            }
            default:
                if (type != kMarker && type != kText)
                    trace("voc: unknown block type %u at byte %lld; skipped", type, static_cast<long long>(blockStart));
                continue;
        }
    }
    ended_ = true;
    return false;
}

std::int64_t VocBlockWalker::readData(void* buffer, std::size_t size, Error& error) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(dataLeft_, static_cast<std::int64_t>(size)));
    if (want == 0) return 0;
    std::int64_t got = source_.readFully(buffer, want);
    if (got < 0) {
        fail(error, kMciReadFailed, "cannot read sound data");
        return -1;
    }
    // A file that shrank under us ends the block where its data ends.
    dataLeft_ = got < static_cast<std::int64_t>(want) ? 0 : dataLeft_ - got;
    return got;
}

}  // namespace mm
