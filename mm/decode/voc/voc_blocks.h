// The VOC block walker: reads the header, then steps through the blocks in
// playing order (repeat loops included) and hands out each stretch of sound
// data or silence with the format it is in. It decodes nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"
#include "mm/core/error.h"

namespace mm {

// How the samples of a sound block are stored.
enum class VocCodec { Unsigned8, Signed16, MuLaw, ALaw, Adpcm4, Adpcm3, Adpcm2 };

// The format of one sound block; fixed for the block and its continuations.
struct VocFormat {
    int sampleRate = 0;
    int channels = 0;
    VocCodec codec = VocCodec::Unsigned8;
};

// Bytes one frame takes for the byte-per-sample codecs; 0 for ADPCM, whose
// codes pack several samples into a byte.
int vocBytesPerFrame(const VocFormat& format);

// One stretch of the file to play: a sound block's data, or a silence.
struct VocPiece {
    enum class Kind { Sound, Silence };
    Kind kind = Kind::Sound;
    VocFormat format;              // for a silence only sampleRate is set
    std::int64_t dataBytes = 0;    // sound: bytes of data that are really in the file
    std::int64_t silentFrames = 0; // silence: its length at format.sampleRate
    bool continuation = false;     // sound: continues the previous block's samples
    std::int64_t offset = 0;       // where the block starts in the file, for messages
};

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
    bool readAt(std::int64_t offset, void* buffer, std::size_t size, Error& error);
    // How many bytes past `declaredEnd` a sound block written by sox really
    // runs (see the notes at the top of voc_blocks.cpp); 0 for other files.
    std::int64_t bytesSoxLeftOut(std::int64_t declaredEnd, bool newFormat, Error& error);
    // A sound block (type 1 or 9) whose `fieldBytes` of fields gave `format`:
    // checks the format, makes it the current one, and returns the samples
    // after the fields as the next piece. False with `error` set on refusal.
    bool newSound(std::int64_t blockStart, std::int64_t bodyStart, std::int64_t bodySize, std::int64_t fieldBytes,
                  bool newFormat, const VocFormat& format, VocPiece& piece, Error& error);
    bool soundPiece(std::int64_t blockStart, std::int64_t bodyStart, std::int64_t bodySize, const VocFormat& format,
                    bool continuation, VocPiece& piece);

    ByteSource& source_;
    std::int64_t nextBlock_ = 0;
    std::int64_t dataLeft_ = 0;
    bool ended_ = false;

    // The format of the last sound block, which a continuation block reuses.
    VocFormat current_;
    bool haveCurrent_ = false;

    // An extended block's format, waiting for the sound block it applies to.
    VocFormat extended_;
    bool haveExtended_ = false;

    // The one repeat loop that is open; starts nested inside it only count.
    struct Loop {
        bool open = false;
        std::int64_t bodyStart = 0;
        unsigned repeatsLeft = 0;
        unsigned nestedDepth = 0;
        bool bodyPlays = false;  // this pass through the body gave something to play
    } loop_;
};

}  // namespace mm
