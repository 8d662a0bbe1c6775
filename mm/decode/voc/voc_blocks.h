// The VOC block walker: reads the header, then steps through the blocks in
// playing order (repeat loops included) and hands out each stretch of sound
// data or silence with the format it is in. It decodes nothing itself.
// Its work follows the pieces it hands out, not the blocks a loop repeats:
// a loop's passes after the second are replayed from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/error.h"

namespace mm {

// How the samples of a sound block are stored.
enum class VocCodec { Unsigned8, Signed16, MuLaw, ALaw, Adpcm4, Adpcm3, Adpcm2 };

// Whether a codec is one of Creative's ADPCM widths (mono only, and its
// block's data opens with a reference byte).
bool isAdpcm(VocCodec codec);

// The format of one sound block; fixed for the block and its continuations.
struct VocFormat {
    int sampleRate = 0;
    int channels = 0;
    VocCodec codec = VocCodec::Unsigned8;
    bool operator==(const VocFormat&) const = default;
};

// Bytes one frame takes for the byte-per-sample codecs; 0 for ADPCM, whose
// codes pack several samples into a byte.
int vocBytesPerFrame(const VocFormat& format);

// One stretch of the file to play: a sound block's data, or a silence.
struct VocPiece {
    enum class Kind { Sound, Silence };
    Kind kind = Kind::Sound;
    VocFormat format;               // for a silence only sampleRate is set
    std::int64_t dataBytes = 0;     // sound: bytes of data that are really in the file
    std::int64_t silentFrames = 0;  // silence: its length at format.sampleRate
    bool continuation = false;      // sound: continues the previous block's samples
    std::int64_t offset = 0;        // where the block starts in the file, for messages
};

// About how many frames a sound piece holds (for ADPCM, counting the
// reference byte as codes).
std::int64_t vocPieceFrames(const VocPiece& piece);

class VocBlockWalker {
public:
    explicit VocBlockWalker(ByteSource& source) : source_(source) {}

    // Reads and checks the header and moves to the first block. Returns false
    // with `error` set: kMciUnsupportedContent when the magic is wrong,
    // kMciNoSound when the header is cut short or points past the end.
    bool open(Error& error);

    // Moves to the next piece to play, leaving the previous one's unread data.
    // Returns false at the end of the sound (`error` untouched), or with
    // `error` set: kMciBadFormat for a block whose format is refused,
    // kMciReadFailed when reading fails.
    bool next(VocPiece& piece, Error& error);

    // Reads up to `size` bytes of the current sound piece's data. Returns
    // the count (0 once the data is used up), or -1 with `error` set.
    std::int64_t readData(void* buffer, std::size_t size, Error& error);

private:
    // One block as the walk meets it: where it is, its type, and the fixed
    // fields at the front of its body (as many as its type has).
    struct Block {
        std::int64_t start = 0;
        std::int64_t bodyStart = 0;
        std::int64_t bodySize = 0;
        unsigned type = 0;
        unsigned char fields[12] = {};
    };
    // What a block gave the walk.
    enum class Step { WalkOn, Piece, Failed };
    // How a block type is read: its fixed fields and what is done with them.
    struct BlockKind {
        unsigned type;
        std::int64_t fieldBytes;
        Step (VocBlockWalker::*take)(const Block& block, VocPiece& piece, Error& error);
    };
    static const BlockKind* kindOf(unsigned type);
    // What reading a block's header gave: a block of a known kind with its
    // fields, one skipped (unknown, or too small for its fields), or the end.
    enum class Header { Read, Skipped, End };
    // Reads the block at nextBlock_ and moves nextBlock_ past it.
    Header readBlock(Block& block, const BlockKind*& kind, Error& error);

    Step takeSound(const Block& block, VocPiece& piece, Error& error);
    Step takeNewSound(const Block& block, VocPiece& piece, Error& error);
    Step takeContinuation(const Block& block, VocPiece& piece, Error& error);
    Step takeSilence(const Block& block, VocPiece& piece, Error& error);
    Step takeRepeatStart(const Block& block, VocPiece& piece, Error& error);
    Step takeRepeatEnd(const Block& block, VocPiece& piece, Error& error);
    Step takeExtended(const Block& block, VocPiece& piece, Error& error);
    Step takeNothing(const Block& block, VocPiece& piece, Error& error);

    bool readAt(std::int64_t offset, void* buffer, std::size_t size, Error& error);
    // Reads up to `size` bytes at `offset`; returns the count (short at the
    // end of the file), or -1 with `error` set.
    std::int64_t readSome(std::int64_t offset, void* buffer, std::size_t size, Error& error);
    // How many bytes past `declaredEnd` a sound block written by sox really
    // runs (see the notes at the top of voc_blocks.cpp); 0 for other files.
    std::int64_t bytesSoxLeftOut(std::int64_t declaredEnd, bool newFormat, Error& error);
    // A sound block (type 1 or 9) whose `fieldBytes` of fields gave `format`:
    // checks the format, makes it the current one, and returns the samples
    // after the fields as the next piece.
    Step newSound(const Block& block, std::int64_t fieldBytes, bool newFormat, const VocFormat& format, VocPiece& piece,
                  Error& error);
    Step soundPiece(const Block& block, std::int64_t dataStart, std::int64_t dataBytes, const VocFormat& format,
                    bool continuation, VocPiece& piece);
    // Hands out the next piece of a replayed pass.
    void replayPiece(VocPiece& piece);
    // Adds a piece (and a sound piece's data, read from `dataStart`) to the
    // pass being recorded; gives up recording when the pass grows too big.
    void record(const VocPiece& piece, std::int64_t dataStart);

    ByteSource& source_;
    std::int64_t nextBlock_ = 0;
    std::int64_t dataLeft_ = 0;
    std::int64_t memoryAt_ = -1;  // where the current piece's data is in pass_.data; -1: in the file
    bool ended_ = false;

    // What carries over from one block to the next and shapes the pieces:
    // the format a continuation reuses, and an extended block's format
    // waiting for the sound block it applies to.
    struct Carried {
        VocFormat current;
        bool haveCurrent = false;
        VocFormat extended;
        bool haveExtended = false;
        bool operator==(const Carried&) const = default;
    } carried_;

    // The one repeat loop that is open; starts nested inside it only count.
    struct Loop {
        bool open = false;
        std::int64_t bodyStart = 0;
        unsigned repeatsLeft = 0;
        unsigned nestedDepth = 0;
        bool bodyPlays = false;  // this pass through the body gave something to play
        bool recording = false;  // this pass goes into pass_
        bool tooLarge = false;   // a pass was too big to keep: every pass is walked
        Carried passStart;       // carried_ when the recorded pass began
    } loop_;

    // A pass through a loop's body, from the second on: when the next pass
    // starts from the same carried state, every later pass is this one
    // again, and is replayed from memory instead of walking each block anew.
    struct Pass {
        std::vector<VocPiece> pieces;
        std::vector<std::int64_t> dataAt;  // each piece's data in `data`
        std::vector<unsigned char> data;
        double seconds = 0;  // how long the pass plays
    } pass_;
    struct Replay {
        unsigned passesLeft = 0;
        std::size_t nextPiece = 0;
        std::int64_t resumeAt = 0;  // the block after the loop's end
    } replay_;
};

}  // namespace mm
