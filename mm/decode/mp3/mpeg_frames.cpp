#include "mm/decode/mp3/mpeg_frames.h"

#include <cstring>
#include <vector>

#include "mm/decode/common/byte_order.h"

namespace mm {
namespace {

// Bitrates in kbit/s by bitrate index 1-14 (0 is free format, 15 invalid).
constexpr int kBitrates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 and 2.5 Layer I
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 and 2.5 Layers II, III
};

// Rates in Hz by rate index 0-2.
constexpr int kRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

bool readAt(ByteSource& source, std::int64_t offset, void* buffer, std::size_t size) {
    return offset >= 0 && source.seek(offset) && source.readFully(buffer, size) == static_cast<std::int64_t>(size);
}

// Layer I frames are short and free-format ones say nothing of their
// length, so a chain of them must be longer to be as unlikely by chance.
constexpr int kWeakFramesToTrust = 8;
// The longest free-format frame taken: MPEG-1 Layer III at 640 kbit/s and
// 32 kHz, with its padding byte.
constexpr int kMaxFreeFrameBytes = 2881;
// The shortest: a header and a few bytes of side information.
constexpr int kMinFreeFrameBytes = 24;

// A free-format frame header (bitrate index 0, otherwise as valid as
// parseMpegFrameHeader asks): fills `header` with a frameBytes of 0 and
// `padding` with the bytes its padding bit adds.
bool parseFreeFormatHeader(const unsigned char* bytes, MpegFrameHeader& header, int& padding) {
    unsigned char asIfIndexed[kMpegHeaderBytes] = {bytes[0], bytes[1], static_cast<unsigned char>(bytes[2] | 0x10),
                                                   bytes[3]};
    if ((bytes[2] & 0xF0) != 0 || !parseMpegFrameHeader(asIfIndexed, header)) return false;
    padding = (bytes[2] >> 1 & 1) * (header.layer == 1 ? 4 : 1);
    header.bitrateKbps = 0;
    header.frameBytes = 0;
    return true;
}

// True when `count` free-format frames of `length` bytes (each with its own
// padding) chain from `at`, or at least kMpegFramesToTrust end exactly at
// `audioEnd`.
bool freeFramesChain(const std::vector<unsigned char>& window, std::int64_t base, std::size_t at, std::size_t length,
                     const MpegFrameHeader& first, std::int64_t audioEnd) {
    for (int chained = 0; chained < kWeakFramesToTrust; ++chained) {
        if (chained >= kMpegFramesToTrust && base + static_cast<std::int64_t>(at) == audioEnd) return true;
        MpegFrameHeader next;
        int padding = 0;
        if (at + kMpegHeaderBytes > window.size() || !parseFreeFormatHeader(&window[at], next, padding) ||
            !sameMpegStream(first, next))
            return false;
        at += length + static_cast<std::size_t>(padding);
    }
    return true;
}

// A free-format stream's frame length is found from the next header of the
// same stream, and taken only when a chain of frames of that length follows.
bool freeFormatChain(const std::vector<unsigned char>& window, std::int64_t base, std::size_t offset,
                     std::int64_t audioEnd, MpegFrameHeader& first) {
    int padding = 0;
    if (!parseFreeFormatHeader(&window[offset], first, padding)) return false;
    // Only the first header of the stream that follows can end the frame:
    // a longer length that skips it would take two frames for one.
    for (std::size_t length = kMinFreeFrameBytes; length <= kMaxFreeFrameBytes; ++length) {
        std::size_t next = offset + length + static_cast<std::size_t>(padding);
        if (next + kMpegHeaderBytes > window.size()) return false;
        MpegFrameHeader following;
        int itsPadding = 0;
        if (window[next] == 0xFF && parseFreeFormatHeader(&window[next], following, itsPadding) &&
            sameMpegStream(first, following))
            return freeFramesChain(window, base, offset, length, first, audioEnd);
    }
    return false;
}

// True when kMpegFramesToTrust headers of Layer II or III chain from
// `offset` in `window` (which starts at file offset `base`), or two or more
// that end exactly at `audioEnd`; Layer I and free-format streams need
// kWeakFramesToTrust, or kMpegFramesToTrust that end there. Fills `first`.
bool framesChain(const std::vector<unsigned char>& window, std::int64_t base, std::size_t offset, std::int64_t audioEnd,
                 MpegFrameHeader& first) {
    if (!parseMpegFrameHeader(&window[offset], first)) return freeFormatChain(window, base, offset, audioEnd, first);
    const int needed = first.layer == 1 ? kWeakFramesToTrust : kMpegFramesToTrust;
    const int endsEarly = first.layer == 1 ? kMpegFramesToTrust : 2;
    std::size_t at = offset + static_cast<std::size_t>(first.frameBytes);
    for (int chained = 1; chained < needed; ++chained) {
        if (chained >= endsEarly && base + static_cast<std::int64_t>(at) == audioEnd) return true;
        MpegFrameHeader next;
        if (at + kMpegHeaderBytes > window.size() || !parseMpegFrameHeader(&window[at], next) ||
            !sameMpegStream(first, next))
            return false;
        at += static_cast<std::size_t>(next.frameBytes);
    }
    return true;
}

}  // namespace

bool parseMpegFrameHeader(const unsigned char* bytes, MpegFrameHeader& header) {
    std::uint32_t bits = readBe32(bytes);
    if ((bits >> 21) != 0x7FF) return false;
    unsigned versionBits = bits >> 19 & 3, layerBits = bits >> 17 & 3, bitrateIndex = bits >> 12 & 15,
             rateIndex = bits >> 10 & 3, padding = bits >> 9 & 1, mode = bits >> 6 & 3, emphasis = bits & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        emphasis == 2)
        return false;
    // MPEG-2.5 extends Layer III only.
    if (versionBits == 0 && layerBits != 1) return false;

    bool mpeg1 = versionBits == 3;
    header.version = mpeg1 ? 10 : versionBits == 2 ? 20 : 25;
    header.layer = 4 - static_cast<int>(layerBits);
    int table = mpeg1 ? header.layer - 1 : (header.layer == 1 ? 3 : 4);
    header.bitrateKbps = kBitrates[table][bitrateIndex - 1];
    header.sampleRate = kRates[mpeg1 ? 0 : versionBits == 2 ? 1 : 2][rateIndex];
    header.channels = mode == 3 ? 1 : 2;
    int bitsPerSecond = header.bitrateKbps * 1000;
    if (header.layer == 1) {
        header.samplesPerFrame = 384;
        header.frameBytes = (12 * bitsPerSecond / header.sampleRate + static_cast<int>(padding)) * 4;
    } else {
        header.samplesPerFrame = header.layer == 3 && !mpeg1 ? 576 : 1152;
        // Slots of one byte: samples per frame / 8 bits.
        header.frameBytes = header.samplesPerFrame / 8 * bitsPerSecond / header.sampleRate + static_cast<int>(padding);
    }
    return true;
}

bool sameMpegStream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

std::int64_t mpegAudioEnd(ByteSource& source) {
    std::int64_t end = source.size();
    if (end < 0) return -1;
    // ID3v1: the last 128 bytes, opening with "TAG".
    char tag[3];
    if (end >= 128 && readAt(source, end - 128, tag, sizeof tag) && std::memcmp(tag, "TAG", 3) == 0) end -= 128;
    // APE: a 32-byte footer "APETAGEX", version, size of the items and the
    // footer, item count, flags (bit 31: a header of 32 bytes leads the tag).
    unsigned char footer[32];
    if (end >= 32 && readAt(source, end - 32, footer, sizeof footer) && std::memcmp(footer, "APETAGEX", 8) == 0) {
        std::int64_t size = readLe32(footer + 12);
        if (readLe32(footer + 20) & 0x80000000u) size += 32;
        if (size >= 32 && size <= end) end -= size;
    }
    return end;
}

std::int64_t findMpegAudio(ByteSource& source, std::int64_t start, MpegFrameHeader* first) {
    if (start < 0) return -1;
    // One read covers every place the first frame may start and the frames
    // that must follow it.
    std::vector<unsigned char> window(kMaxMpegLeadingJunk + kWeakFramesToTrust * kMaxFreeFrameBytes + kMpegHeaderBytes);
    if (!source.seek(start)) return -1;
    std::int64_t got = source.readFully(window.data(), window.size());
    if (got < static_cast<std::int64_t>(kMpegHeaderBytes)) return -1;
    window.resize(static_cast<std::size_t>(got));
    std::int64_t audioEnd = -2;  // read only when a short chain needs it
    for (std::size_t offset = 0;
         offset < static_cast<std::size_t>(kMaxMpegLeadingJunk) && offset + kMpegHeaderBytes <= window.size();
         ++offset) {
        // The sync's first byte is the cheap test that rules out almost every place.
        if (window[offset] != 0xFF) continue;
        if (audioEnd == -2) audioEnd = mpegAudioEnd(source);
        MpegFrameHeader header;
        if (framesChain(window, start, offset, audioEnd, header)) {
            if (first != nullptr) *first = header;
            return start + static_cast<std::int64_t>(offset);
        }
    }
    return -1;
}

}  // namespace mm
