// The kinds FFmpeg's libraries play, by their content:
//   MP4/M4A/3GP/MOV  an `ftyp` box at byte 0, and a box after it
//   Matroska/WebM    the EBML header, whose DocType is "matroska" or "webm"
//   ASF (WMA)        the header object's GUID, with its object count
//   TTA              "TTA1" and a sane header, at byte 0 or behind ID3v2 tags
//   ADTS AAC, AC-3, E-AC-3, DTS
//                    no signature: frame headers that chain, each where the
//                    last frame's size says, from the first byte of sound,
//                    as MPEG audio is recognised (and disjoint from it: an
//                    ADTS header has layer bits 00, which MPEG audio never has)
//   GSM 06.10        no header at all: a whole file of 33-byte frames, each
//                    opening with the nibble 0xD
// and last, libavformat's own probe (in the module), so that a kind it knows
// and no other row claims still plays.
#include "mm/decode/ffmpeg/recognise.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "mm/decode/common/byte_order.h"
#include "mm/decode/common/id3v2.h"

namespace mm {
namespace {

// A box type of an ISO or QuickTime file: four letters, digits or blanks.
bool isBoxType(const unsigned char* p) {
    return std::all_of(p, p + 4, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
    });
}

// The ftyp box must fit in the head and be followed by a box: a text file
// that happens to start "....ftyp" has no sane sizes.
int recogniseMp4(const ProbeInput& input) {
    if (input.headSize < 24 || !input.has(4, "ftyp", 4)) return kScoreNone;
    std::uint32_t size = readBe32(input.head);
    if (size < 16 || size > input.headSize - 8 || !isBoxType(input.head + 8)) return kScoreNone;
    const unsigned char* next = input.head + size;
    std::uint32_t nextSize = readBe32(next);
    // 0: to the end of the file; 1: a 64-bit size follows. A cut file keeps
    // its mdat's size, which may lie past the end.
    bool sizeOk = nextSize <= 1 || (nextSize >= 8 && (size + std::int64_t{nextSize} <= input.source.size() ||
                                                      std::memcmp(next + 4, "mdat", 4) == 0));
    return scoreIf(sizeOk && isBoxType(next + 4), kScoreSignature);
}

// The length of the EBML number whose first byte is `first` (1 to 8), or 0.
int ebmlLength(unsigned char first) {
    for (int length = 1; length <= 8; ++length)
        if (first & (0x80 >> (length - 1))) return length;
    return 0;
}

// Reads an EBML number at `at` below `end`; false when it does not fit.
// IDs keep their length marker, sizes do not.
bool readEbml(const unsigned char* head, std::size_t& at, std::size_t end, bool keepMarker, std::uint64_t& value) {
    if (at >= end) return false;
    int length = ebmlLength(head[at]);
    if (length == 0 || at + static_cast<std::size_t>(length) > end) return false;
    value = keepMarker ? head[at] : head[at] & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = value << 8 | head[at + static_cast<std::size_t>(i)];
    at += static_cast<std::size_t>(length);
    return true;
}

// The EBML header's DocType names Matroska or WebM.
int recogniseMatroska(const ProbeInput& input) {
    static constexpr std::uint64_t kDocType = 0x4282;
    if (!input.has(0, "\x1A\x45\xDF\xA3", 4)) return kScoreNone;
    std::size_t at = 4;
    std::uint64_t headerSize = 0;
    if (!readEbml(input.head, at, input.headSize, false, headerSize)) return kScoreNone;
    std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(at + headerSize, input.headSize));
    std::uint64_t id = 0, size = 0;
    while (readEbml(input.head, at, end, true, id) && readEbml(input.head, at, end, false, size)) {
        if (size > end - at) return kScoreNone;
        auto is = [&](const char* name) {
            return size == std::strlen(name) && std::memcmp(input.head + at, name, size) == 0;
        };
        if (id == kDocType) return scoreIf(is("matroska") || is("webm"), kScoreSignature);
        at += size;
    }
    return kScoreNone;
}

// The ASF header object: its GUID, a size that holds at least its own
// fields and at least one object inside.
int recogniseAsf(const ProbeInput& input) {
    static constexpr unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (input.headSize < 30 || !input.has(0, kHeaderGuid, sizeof kHeaderGuid)) return kScoreNone;
    std::uint32_t sizeLow = readLe32(input.head + 16), objects = readLe32(input.head + 24);
    return scoreIf(sizeLow >= 30 && objects >= 1 && objects < 10000, kScoreSignature);
}

// TTA1: format 1 (integer) or 2 (float), a channel count, 8 to 24 bits, a
// rate and a length.
int recogniseTta(const ProbeInput& input) {
    unsigned char header[22];
    if (!input.readAt(input.tagsEnd, header, sizeof header) || std::memcmp(header, "TTA1", 4) != 0) return kScoreNone;
    std::uint32_t format = readLe16(header + 4), channels = readLe16(header + 6), bits = readLe16(header + 8);
    std::uint32_t rate = readLe32(header + 10), frames = readLe32(header + 14);
    bool sane = (format == 1 || format == 2) && channels >= 1 && bits >= 8 && bits <= 32 && rate >= 1000 &&
                rate <= 768000 && frames > 0;
    return scoreIf(sane, input.tagsEnd == 0 ? kScoreSignature : kScoreSignatureBehindTags);
}

// How many chained frames make a stream of frame syncs; a file that ends
// exactly at a frame's end needs fewer.
constexpr int kChainedFrames = 4;
constexpr int kChainedFramesToTheEnd = 2;
constexpr std::size_t kFrameHeaderBytes = 8;

using FrameSize = std::size_t (*)(const unsigned char* header);

// Frame headers from the first byte of sound, each where the last frame ends.
bool framesChain(const ProbeInput& input, FrameSize frameSize) {
    std::int64_t at = input.tagsEnd;
    const std::int64_t fileSize = input.source.size();
    for (int found = 0; found < kChainedFrames; ++found) {
        unsigned char header[kFrameHeaderBytes];
        if (!input.readAt(at, header, sizeof header)) return found >= kChainedFramesToTheEnd && at == fileSize;
        std::size_t size = frameSize(header);
        if (size == 0) return false;
        at += static_cast<std::int64_t>(size);
    }
    return true;
}

// ADTS: sync 0xFFF, layer 00, a known sampling index, a 13-bit frame length.
std::size_t adtsFrameSize(const unsigned char* p) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 0xF) >= 13) return 0;
    std::size_t length = (std::size_t{p[3]} & 3) << 11 | std::size_t{p[4]} << 3 | p[5] >> 5;
    bool crc = (p[1] & 1) == 0;
    return length >= (crc ? 9u : 7u) ? length : 0;
}

// DTS core in 16-bit big-endian words: the sync, then FSIZE (14 bits at
// bit 46), a frame of at least 96 bytes.
std::size_t dtsFrameSize(const unsigned char* p) {
    if (readBe32(p) != 0x7FFE8001) return 0;
    std::size_t size = ((readBe32(p + 4) >> 4) & 0x3FFF) + 1;
    return size >= 96 ? size : 0;
}

std::size_t ac3FrameSize(const unsigned char* p) {
    bool enhanced = false;
    std::size_t size = dolbyFrameSize(p, enhanced);
    return enhanced ? 0 : size;
}

std::size_t eac3FrameSize(const unsigned char* p) {
    bool enhanced = false;
    std::size_t size = dolbyFrameSize(p, enhanced);
    return enhanced ? size : 0;
}

int recogniseAdts(const ProbeInput& input) { return scoreIf(framesChain(input, adtsFrameSize), kScoreFrameSync); }
int recogniseAc3(const ProbeInput& input) { return scoreIf(framesChain(input, ac3FrameSize), kScoreFrameSync); }
int recogniseEac3(const ProbeInput& input) { return scoreIf(framesChain(input, eac3FrameSize), kScoreFrameSync); }
int recogniseDts(const ProbeInput& input) { return scoreIf(framesChain(input, dtsFrameSize), kScoreFrameSync); }

// GSM 06.10 has no header: the whole file must be 33-byte frames, each
// opening with the nibble 0xD, and enough of them that noise never is.
// The check reads at most the first kGsmCheckedBytes.
int recogniseGsm(const ProbeInput& input) {
    constexpr std::int64_t kFrame = 33, kFewestFrames = 8, kGsmCheckedBytes = kFrame * 32768;
    const std::int64_t size = input.source.size();
    if (input.tagsEnd != 0 || size < kFrame * kFewestFrames || size % kFrame != 0) return kScoreNone;
    unsigned char block[kFrame * 256];
    for (std::int64_t at = 0; at < std::min(size, kGsmCheckedBytes); at += std::int64_t{sizeof block}) {
        auto length = static_cast<std::size_t>(std::min<std::int64_t>(sizeof block, size - at));
        if (!input.readAt(at, block, length)) return kScoreNone;
        for (std::size_t frame = 0; frame < length; frame += kFrame)
            if ((block[frame] >> 4) != 0xD) return kScoreNone;
    }
    return kScoreFrameSync;
}

struct FfmpegRow {
    const char* kind;
    Recogniser recognise;
    const char* demuxer;
};

constexpr FfmpegRow kFfmpegRows[] = {
    {"MP4/QuickTime", recogniseMp4, "mov"}, {"Matroska/WebM", recogniseMatroska, "matroska"},
    {"ASF", recogniseAsf, "asf"},           {"TTA", recogniseTta, "tta"},
    {"ADTS AAC", recogniseAdts, "aac"},     {"AC-3", recogniseAc3, "ac3"},
    {"E-AC-3", recogniseEac3, "eac3"},      {"DTS", recogniseDts, "dts"},
    {"GSM 06.10", recogniseGsm, "gsm"},
};

}  // namespace

// AC-3 (bsid up to 10): the frame size from its rate code and size code;
// E-AC-3 (bsid 11 to 16): from its own 11-bit size in 16-bit words.
std::size_t dolbyFrameSize(const unsigned char* p, bool& enhanced) {
    // kbit/s of each pair of frame size codes
    static constexpr int kRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
    if (p[0] != 0x0B || p[1] != 0x77) return 0;
    int bsid = p[5] >> 3;
    enhanced = bsid > 10;
    if (enhanced) return bsid <= 16 ? ((std::size_t{p[2]} & 7) << 8 | p[3]) * 2 + 2 : 0;
    int rateCode = p[4] >> 6, sizeCode = p[4] & 0x3F;
    if (rateCode == 3 || sizeCode >= 38) return 0;
    int rate = kRates[sizeCode / 2];
    // 16-bit words of 1536 samples: 48 kHz 2 a kbit/s, 32 kHz 3, and at
    // 44.1 kHz the odd codes carry one word more.
    int words = rateCode == 0 ? rate * 2 : rateCode == 2 ? rate * 3 : rate * 96000 / 44100 + (sizeCode & 1);
    return static_cast<std::size_t>(words) * 2;
}

const char* ffmpegDemuxerFor(ByteSource& source) {
    unsigned char head[kProbeHeadBytes];
    if (!source.seek(0)) return nullptr;
    std::int64_t got = source.readFully(head, sizeof head);
    if (got < 0) return nullptr;
    ProbeInput input{head, static_cast<std::size_t>(got), source, skipId3v2Tags(source, 0)};
    for (const FfmpegRow& row : kFfmpegRows)
        if (row.recognise(input) > kScoreNone) return row.demuxer;
    return nullptr;
}

std::span<const DecoderRow> ffmpegRows() {
    static constexpr DecoderRow kRows[] = {
        {kFfmpegRows[0].kind, "velto-ffmpeg", kFfmpegRows[0].recognise},
        {kFfmpegRows[1].kind, "velto-ffmpeg", kFfmpegRows[1].recognise},
        {kFfmpegRows[2].kind, "velto-ffmpeg", kFfmpegRows[2].recognise},
        {kFfmpegRows[3].kind, "velto-ffmpeg", kFfmpegRows[3].recognise},
        {kFfmpegRows[4].kind, "velto-ffmpeg", kFfmpegRows[4].recognise},
        {kFfmpegRows[5].kind, "velto-ffmpeg", kFfmpegRows[5].recognise},
        {kFfmpegRows[6].kind, "velto-ffmpeg", kFfmpegRows[6].recognise},
        {kFfmpegRows[7].kind, "velto-ffmpeg", kFfmpegRows[7].recognise},
        {kFfmpegRows[8].kind, "velto-ffmpeg", kFfmpegRows[8].recognise},
        {"a kind libavformat knows", "velto-ffmpeg", nullptr, kScoreLibraryProbe},
    };
    static_assert(std::size(kRows) == std::size(kFfmpegRows) + 1, "one table row for each of our recognisers");
    return kRows;
}

}  // namespace mm
