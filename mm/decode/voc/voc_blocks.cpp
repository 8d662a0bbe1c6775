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
//   gives nothing to play ends its loop, and so does one whose pieces
//   average under 20 us of sound: such a loop is block headers, not sound.
// - The second pass of a loop is kept in memory (when it holds at most 64 Ki
//   pieces and 1 MiB of data); when it ends in the state it started from,
//   every later pass is the same and is replayed from memory.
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

// Whether a pass plays so little for its pieces that repeating it would
// cost far more than the sound it gives: less than one sample at 50 kHz a
// piece on average.
bool passIsMostlyOverhead(double seconds, std::size_t pieces) { return seconds < 20e-6 * static_cast<double>(pieces); }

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

bool isAdpcm(VocCodec codec) {
    return codec == VocCodec::Adpcm4 || codec == VocCodec::Adpcm3 || codec == VocCodec::Adpcm2;
}

std::int64_t vocPieceFrames(const VocPiece& piece) {
    switch (piece.format.codec) {
        case VocCodec::Adpcm4:
            return 2 * piece.dataBytes;
        case VocCodec::Adpcm3:
            return 3 * piece.dataBytes;
        case VocCodec::Adpcm2:
            return 4 * piece.dataBytes;
        default:
            return piece.dataBytes / std::max(1, vocBytesPerFrame(piece.format));
    }
}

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

std::int64_t VocBlockWalker::readSome(std::int64_t offset, void* buffer, std::size_t size, Error& error) {
    if (!source_.seek(offset)) {
        fail(error, kMciReadFailed, "cannot seek to byte %lld", static_cast<long long>(offset));
        return -1;
    }
    std::int64_t got = source_.readFully(buffer, size);
    if (got < 0) fail(error, kMciReadFailed, "cannot read at byte %lld", static_cast<long long>(offset));
    return got;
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

VocBlockWalker::Step VocBlockWalker::newSound(const Block& block, std::int64_t fieldBytes, bool newFormat,
                                              const VocFormat& format, VocPiece& piece, Error& error) {
    if (!checkFormat(format, block.start, error)) return Step::Failed;
    carried_.current = format;
    carried_.haveCurrent = true;
    std::int64_t missing = bytesSoxLeftOut(nextBlock_, newFormat, error);
    if (error.failed()) return Step::Failed;
    if (missing > 0)
        trace("voc: block at byte %lld runs %lld bytes past the size it gives (as sox writes it)",
              static_cast<long long>(block.start), static_cast<long long>(missing));
    nextBlock_ += missing;
    return soundPiece(block, block.bodyStart + fieldBytes, block.bodySize - fieldBytes + missing, format, false, piece);
}

VocBlockWalker::Step VocBlockWalker::soundPiece(const Block& block, std::int64_t dataStart, std::int64_t dataBytes,
                                                const VocFormat& format, bool continuation, VocPiece& piece) {
    std::int64_t available = std::max<std::int64_t>(0, source_.size() - dataStart);
    unsigned char last = 1;
    Error ignored;
    if (dataBytes > available && available > 0 && readAt(source_.size() - 1, &last, 1, ignored) && last == kTerminator)
        --available;
    piece = VocPiece{};
    piece.kind = VocPiece::Kind::Sound;
    piece.format = format;
    piece.dataBytes = std::min(dataBytes, available);
    piece.continuation = continuation;
    piece.offset = block.start;
    if (piece.dataBytes < dataBytes)
        trace("voc: block at byte %lld claims %lld bytes of sound, the file holds %lld",
              static_cast<long long>(block.start), static_cast<long long>(dataBytes),
              static_cast<long long>(piece.dataBytes));
    dataLeft_ = piece.dataBytes;
    if (dataLeft_ > 0) loop_.bodyPlays = true;
    if (loop_.recording) record(piece, dataStart);
    if (memoryAt_ < 0 && dataLeft_ > 0) source_.seek(dataStart);
    return Step::Piece;
}

VocBlockWalker::Step VocBlockWalker::takeSound(const Block& block, VocPiece& piece, Error& error) {
    VocFormat format;
    if (carried_.haveExtended) {
        format = carried_.extended;
        carried_.haveExtended = false;
    } else {
        if (!codecFromNumber(block.fields[1], format.codec)) {
            fail(error, kMciBadFormat, "sound block at byte %lld: codec %u is not one this player knows",
                 static_cast<long long>(block.start), block.fields[1]);
            return Step::Failed;
        }
        format.sampleRate = rateFromByte(block.fields[0]);
        format.channels = 1;
    }
    return newSound(block, 2, false, format, piece, error);
}

VocBlockWalker::Step VocBlockWalker::takeNewSound(const Block& block, VocPiece& piece, Error& error) {
    VocFormat format;
    unsigned codec = le16(block.fields + 6);
    unsigned bits = block.fields[4];
    if (!codecFromNumber(codec, format.codec)) {
        fail(error, kMciBadFormat, "sound block at byte %lld: codec 0x%04x is not one this player knows",
             static_cast<long long>(block.start), codec);
        return Step::Failed;
    }
    format.sampleRate = static_cast<int>(std::min<std::uint32_t>(le32(block.fields), 0x7FFFFFFF));
    format.channels = block.fields[5];
    int bytesPerSample = format.channels > 0 ? vocBytesPerFrame(format) / format.channels : 0;
    if (bytesPerSample != 0 && static_cast<int>(bits) != 8 * bytesPerSample) {
        fail(error, kMciBadFormat, "sound block at byte %lld: %u bits per sample do not fit codec %u",
             static_cast<long long>(block.start), bits, codec);
        return Step::Failed;
    }
    return newSound(block, 12, true, format, piece, error);
}

VocBlockWalker::Step VocBlockWalker::takeContinuation(const Block& block, VocPiece& piece, Error&) {
    if (!carried_.haveCurrent) {
        trace("voc: continuation block at byte %lld has no sound block before it; skipped",
              static_cast<long long>(block.start));
        return Step::WalkOn;
    }
    return soundPiece(block, block.bodyStart, block.bodySize, carried_.current, true, piece);
}

VocBlockWalker::Step VocBlockWalker::takeSilence(const Block& block, VocPiece& piece, Error&) {
    piece = VocPiece{};
    piece.kind = VocPiece::Kind::Silence;
    piece.format.sampleRate = rateFromByte(block.fields[2]);
    piece.silentFrames = static_cast<std::int64_t>(le16(block.fields)) + 1;
    piece.offset = block.start;
    loop_.bodyPlays = true;
    if (loop_.recording) record(piece, 0);
    return Step::Piece;
}

VocBlockWalker::Step VocBlockWalker::takeRepeatStart(const Block& block, VocPiece&, Error&) {
    if (loop_.open) {
        ++loop_.nestedDepth;
        trace("voc: repeat at byte %lld is nested in another; it plays once per pass",
              static_cast<long long>(block.start));
        return Step::WalkOn;
    }
    unsigned count = le16(block.fields);
    if (count == kEndlessRepeat)
        trace("voc: endless repeat at byte %lld plays once", static_cast<long long>(block.start));
    loop_ = Loop{};
    loop_.open = true;
    loop_.bodyStart = nextBlock_;
    loop_.repeatsLeft = count == kEndlessRepeat ? 0 : count;
    return Step::WalkOn;
}

VocBlockWalker::Step VocBlockWalker::takeRepeatEnd(const Block& block, VocPiece&, Error&) {
    if (loop_.nestedDepth > 0) {
        --loop_.nestedDepth;
        return Step::WalkOn;
    }
    if (!loop_.open || loop_.repeatsLeft == 0 || !loop_.bodyPlays) {
        loop_.open = false;
        return Step::WalkOn;
    }
    if (loop_.recording && carried_ == loop_.passStart) {
        // Every pass left is the one just recorded.
        loop_.open = false;
        if (passIsMostlyOverhead(pass_.seconds, pass_.pieces.size())) {
            trace("voc: loop ending at byte %lld plays %.1f us in %zu pieces a pass; its %u passes left are dropped",
                  static_cast<long long>(block.start), pass_.seconds * 1e6, pass_.pieces.size(), loop_.repeatsLeft);
            return Step::WalkOn;
        }
        replay_ = Replay{loop_.repeatsLeft, 0, nextBlock_};
        return Step::WalkOn;
    }
    --loop_.repeatsLeft;
    loop_.bodyPlays = false;
    nextBlock_ = loop_.bodyStart;
    loop_.recording = !loop_.tooLarge;
    loop_.passStart = carried_;
    pass_ = Pass{};
    return Step::WalkOn;
}

VocBlockWalker::Step VocBlockWalker::takeExtended(const Block& block, VocPiece&, Error& error) {
    unsigned mode = block.fields[3];
    if (mode > 1) {
        fail(error, kMciBadFormat, "extended block at byte %lld: mode %u is neither mono nor stereo",
             static_cast<long long>(block.start), mode);
        return Step::Failed;
    }
    VocFormat format;
    if (!codecFromNumber(block.fields[2], format.codec)) {
        fail(error, kMciBadFormat, "extended block at byte %lld: codec %u is not one this player knows",
             static_cast<long long>(block.start), block.fields[2]);
        return Step::Failed;
    }
    format.channels = static_cast<int>(mode) + 1;
    format.sampleRate = rateFromTimeConstant(256000000.0 / (format.channels * (65536.0 - le16(block.fields))));
    carried_.extended = format;
    carried_.haveExtended = true;
    return Step::WalkOn;
}

VocBlockWalker::Step VocBlockWalker::takeNothing(const Block&, VocPiece&, Error&) { return Step::WalkOn; }

const VocBlockWalker::BlockKind* VocBlockWalker::kindOf(unsigned type) {
    static const BlockKind kKinds[] = {
        {kSoundData, 2, &VocBlockWalker::takeSound},        {kContinuation, 0, &VocBlockWalker::takeContinuation},
        {kSilence, 3, &VocBlockWalker::takeSilence},        {kMarker, 0, &VocBlockWalker::takeNothing},
        {kText, 0, &VocBlockWalker::takeNothing},           {kRepeatStart, 2, &VocBlockWalker::takeRepeatStart},
        {kRepeatEnd, 0, &VocBlockWalker::takeRepeatEnd},    {kExtended, 4, &VocBlockWalker::takeExtended},
        {kNewSoundData, 12, &VocBlockWalker::takeNewSound},
    };
    for (const BlockKind& kind : kKinds)
        if (kind.type == type) return &kind;
    return nullptr;
}

VocBlockWalker::Header VocBlockWalker::readBlock(Block& block, const BlockKind*& kind, Error& error) {
    block.start = nextBlock_;
    // The header and the longest fields in one read: a block costs one
    // call, which counts in files of many small blocks.
    unsigned char head[16];
    std::int64_t got = readSome(block.start, head, sizeof head, error);
    if (got <= 0 || head[0] == kTerminator) return Header::End;
    if (got < 4) {
        trace("voc: the block header at byte %lld is cut short", static_cast<long long>(block.start));
        return Header::End;
    }
    block.type = head[0];
    block.bodyStart = block.start + 4;
    block.bodySize = le24(head + 1);
    nextBlock_ = block.bodyStart + block.bodySize;
    kind = kindOf(block.type);
    if (kind == nullptr) {
        trace("voc: unknown block type %u at byte %lld; skipped", block.type, static_cast<long long>(block.start));
        return Header::Skipped;
    }
    if (block.bodySize < kind->fieldBytes || got < 4 + kind->fieldBytes) {
        trace("voc: block %u at byte %lld is too short for its fields; skipped", block.type,
              static_cast<long long>(block.start));
        return Header::Skipped;
    }
    std::memcpy(block.fields, head + 4, static_cast<std::size_t>(kind->fieldBytes));
    return Header::Read;
}

bool VocBlockWalker::next(VocPiece& piece, Error& error) {
    dataLeft_ = 0;
    memoryAt_ = -1;
    while (!ended_) {
        if (replay_.passesLeft > 0) {
            replayPiece(piece);
            return true;
        }
        Block block;
        const BlockKind* kind = nullptr;
        const Header header = readBlock(block, kind, error);
        if (header == Header::End) break;
        if (header == Header::Skipped) continue;
        switch ((this->*kind->take)(block, piece, error)) {
            case Step::WalkOn:
                continue;
            case Step::Piece:
                return true;
            case Step::Failed:
                return false;
        }
    }
    ended_ = true;
    return false;
}

void VocBlockWalker::replayPiece(VocPiece& piece) {
    piece = pass_.pieces[replay_.nextPiece];
    dataLeft_ = piece.kind == VocPiece::Kind::Sound ? piece.dataBytes : 0;
    memoryAt_ = pass_.dataAt[replay_.nextPiece];
    if (++replay_.nextPiece < pass_.pieces.size()) return;
    replay_.nextPiece = 0;
    if (--replay_.passesLeft == 0) nextBlock_ = replay_.resumeAt;
}

void VocBlockWalker::record(const VocPiece& piece, std::int64_t dataStart) {
    // Kept in memory only while small: a pass of more is long enough to be
    // walked again at a cost that follows its sound.
    constexpr std::size_t kMostBytes = 1 << 20;
    constexpr std::size_t kMostPieces = 1 << 16;
    const bool sound = piece.kind == VocPiece::Kind::Sound;
    const auto bytes = static_cast<std::size_t>(sound ? piece.dataBytes : 0);
    if (pass_.pieces.size() >= kMostPieces || pass_.data.size() + bytes > kMostBytes) {
        loop_.recording = false;
        loop_.tooLarge = true;
        pass_ = Pass{};
        return;
    }
    const std::size_t at = pass_.data.size();
    pass_.data.resize(at + bytes);
    Error error;
    if (bytes > 0 && !readAt(dataStart, pass_.data.data() + at, bytes, error)) {
        // The file changed under us: play on from it, without replaying.
        loop_.recording = false;
        loop_.tooLarge = true;
        pass_ = Pass{};
        return;
    }
    pass_.pieces.push_back(piece);
    pass_.dataAt.push_back(static_cast<std::int64_t>(at));
    pass_.seconds += sound ? static_cast<double>(vocPieceFrames(piece)) / piece.format.sampleRate
                           : static_cast<double>(piece.silentFrames) / piece.format.sampleRate;
    if (sound) memoryAt_ = static_cast<std::int64_t>(at);
}

std::int64_t VocBlockWalker::readData(void* buffer, std::size_t size, Error& error) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(dataLeft_, static_cast<std::int64_t>(size)));
    if (want == 0) return 0;
    if (memoryAt_ >= 0) {
        std::memcpy(buffer, pass_.data.data() + memoryAt_, want);
        memoryAt_ += static_cast<std::int64_t>(want);
        dataLeft_ -= static_cast<std::int64_t>(want);
        return static_cast<std::int64_t>(want);
    }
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
