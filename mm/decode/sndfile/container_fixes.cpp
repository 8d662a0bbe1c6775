#include "mm/decode/sndfile/container_fixes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mm {
namespace {

// Files with more chunks before the one we look for are left as they are.
constexpr int kMaxChunks = 256;

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::int64_t be64(const unsigned char* p) {
    return static_cast<std::int64_t>(std::uint64_t{be32(p)} << 32 | be32(p + 4));
}

bool readAt(ByteSource& source, std::int64_t offset, void* buffer, std::size_t size) {
    return source.seek(offset) && source.readFully(buffer, size) == static_cast<std::int64_t>(size);
}

// CAF: "caff", version, then chunks of a type, a 64-bit size and the data.
// The first chunk is "desc": rate (a double), format id, format flags,
// bytes per packet, frames per packet, channels, bits per channel.
constexpr std::int64_t kCafFirstChunk = 8;
constexpr std::int64_t kCafChunkHeader = 12;
constexpr std::int64_t kCafFormatFlags = kCafFirstChunk + kCafChunkHeader + 12;

// The ALAC configuration in a magic cookie: frame length (4 bytes), version
// (1), bit depth (1), ... An encoder may wrap it in QuickTime's "frma" and
// "alac" atoms (12 bytes each), as ffmpeg does.
constexpr std::size_t kAlacBitDepth = 5;
constexpr std::size_t kAlacAtomWrapping = 24;

// The format flags for ALAC that name the source's bit depth.
std::uint32_t alacFlagsForDepth(unsigned depth) {
    switch (depth) {
        case 16:
            return 1;
        case 20:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

// The bit depth in the ALAC cookie at `offset` of `size` bytes, or 0.
unsigned alacCookieDepth(ByteSource& source, std::int64_t offset, std::int64_t size) {
    unsigned char cookie[kAlacAtomWrapping + kAlacBitDepth + 1];
    if (size <= static_cast<std::int64_t>(kAlacBitDepth)) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size, sizeof cookie));
    if (!readAt(source, offset, cookie, want)) return 0;
    std::size_t config = want >= 8 && std::memcmp(cookie + 4, "frma", 4) == 0 ? kAlacAtomWrapping : 0;
    return config + kAlacBitDepth < want ? cookie[config + kAlacBitDepth] : 0;
}

void findCafFixes(ByteSource& source, ContainerFixes& fixes) {
    unsigned char desc[kCafChunkHeader + 32];
    if (!readAt(source, kCafFirstChunk, desc, sizeof desc) || std::memcmp(desc, "desc", 4) != 0 ||
        std::memcmp(desc + kCafChunkHeader + 8, "alac", 4) != 0)
        return;
    fixes.alacChannelOrder = true;
    if (be32(desc + kCafChunkHeader + 12) != 0) return;
    std::int64_t offset = kCafFirstChunk;
    for (int i = 0; i < kMaxChunks; ++i) {
        unsigned char header[kCafChunkHeader];
        if (!readAt(source, offset, header, sizeof header)) return;
        std::int64_t size = be64(header + 4);
        if (size < 0 || size > source.size()) return;  // the data chunk to the end, or a lie
        if (std::memcmp(header, "kuki", 4) == 0) {
            std::uint32_t flags = alacFlagsForDepth(alacCookieDepth(source, offset + kCafChunkHeader, size));
            if (flags == 0) return;
            fixes.mendedOffset = kCafFormatFlags;
            fixes.mendedBytes = {0, 0, 0, static_cast<unsigned char>(flags)};
            return;
        }
        offset += kCafChunkHeader + size;
    }
}

// IFF: "FORM", size, form type, then chunks of an id, a 32-bit size and the
// data, padded to an even length.
constexpr std::int64_t kIffFirstChunk = 12;

void findSvxFixes(ByteSource& source, ContainerFixes& fixes, bool sixteenBits) {
    std::int64_t offset = kIffFirstChunk;
    for (int i = 0; i < kMaxChunks; ++i) {
        unsigned char header[8];
        if (!readAt(source, offset, header, sizeof header)) return;
        std::int64_t size = be32(header + 4);
        if (std::memcmp(header, "BODY", 4) == 0) {
            // A BODY cut short plays what is there: libsndfile stops there.
            fixes.bodyBytes = size;
            fixes.bytesPerSample = sixteenBits ? 2 : 1;
            return;
        }
        offset += 8 + size + (size & 1);
    }
}

// ALAC's channel orders for 3 to 8 channels:
//   3: C L R   4: C L R Cs   5: C L R Ls Rs   6: C L R Ls Rs LFE
//   7: C L R Ls Rs Cs LFE   8: C Lc Rc L R Ls Rs LFE
// The surrounds of 5.1 play on the backs, those of 6.1 on the sides, as in
// the usual layouts of those counts; the 7.1 layout's front pair between
// left, centre and right plays on the sides, where 7.1 systems have them.
using S = Speaker;
constexpr std::size_t kAlacLayouts = 6;
const std::vector<Speaker> kAlacSpeakers[kAlacLayouts] = {
    {S::kFrontCenter, S::kFrontLeft, S::kFrontRight},
    {S::kFrontCenter, S::kFrontLeft, S::kFrontRight, S::kBackCenter},
    {S::kFrontCenter, S::kFrontLeft, S::kFrontRight, S::kBackLeft, S::kBackRight},
    {S::kFrontCenter, S::kFrontLeft, S::kFrontRight, S::kBackLeft, S::kBackRight, S::kLowFrequency},
    {S::kFrontCenter, S::kFrontLeft, S::kFrontRight, S::kSideLeft, S::kSideRight, S::kBackCenter, S::kLowFrequency},
    {S::kFrontCenter, S::kSideLeft, S::kSideRight, S::kFrontLeft, S::kFrontRight, S::kBackLeft, S::kBackRight,
     S::kLowFrequency},
};

}  // namespace

void ContainerFixes::mend(std::int64_t offset, unsigned char* bytes, std::size_t size) const {
    if (mendedOffset < 0) return;
    for (std::size_t i = 0; i < mendedBytes.size(); ++i) {
        std::int64_t at = mendedOffset + static_cast<std::int64_t>(i) - offset;
        if (at >= 0 && at < static_cast<std::int64_t>(size)) bytes[at] = mendedBytes[i];
    }
}

std::int64_t ContainerFixes::framesHeld(int channels) const {
    if (bodyBytes < 0 || channels < 1) return -1;
    return bodyBytes / bytesPerSample / channels;
}

void ContainerFixes::nameSpeakers(StreamFormat& format) const {
    if (!alacChannelOrder || format.channels < 3 || format.channels > 8) return;
    const std::vector<Speaker>& speakers = kAlacSpeakers[format.channels - 3];
    std::copy(speakers.begin(), speakers.end(), format.speakers.begin());
    format.namedSpeakers = true;
}

ContainerFixes findContainerFixes(ByteSource& source) {
    ContainerFixes fixes;
    unsigned char head[12];
    if (!readAt(source, 0, head, sizeof head)) return fixes;
    if (std::memcmp(head, "caff", 4) == 0)
        findCafFixes(source, fixes);
    else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0)
        findSvxFixes(source, fixes, false);
    else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0)
        findSvxFixes(source, fixes, true);
    return fixes;
}

}  // namespace mm
