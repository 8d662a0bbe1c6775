#include "mm/decode/sndfile/container_fixes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mm/core/trace.h"
#include "mm/decode/common/byte_order.h"
#include "mm/decode/common/midi_number.h"
#include "mm/decode/sndfile/alac_packets.h"

namespace mm {
namespace {

// Files with more chunks before the one we look for are left as they are.
constexpr int kMaxChunks = 256;

std::int64_t be64(const unsigned char* p) {
    return static_cast<std::int64_t>(std::uint64_t{readBe32(p)} << 32 | readBe32(p + 4));
}

void appendBe(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool readAt(ByteSource& source, std::int64_t offset, void* buffer, std::size_t size) {
    return source.seek(offset) && source.readFully(buffer, size) == static_cast<std::int64_t>(size);
}

// CAF: "caff", version, then chunks of a type, a 64-bit size and the data.
// The first chunk is "desc": rate (a double), format id, format flags,
// bytes per packet, frames per packet, channels, bits per channel. The
// "data" chunk opens with a 4-byte edit count; its size may be -1, "to the
// end of the file". "pakt", the packet table: packets (8 bytes), valid
// frames (8), priming and remainder frames (4 each), then each packet's
// size as a variable-length number (7 bits a byte, as MIDI's).
constexpr std::int64_t kCafFirstChunk = 8;
constexpr std::int64_t kCafChunkHeader = 12;
constexpr std::int64_t kCafFormatFlags = kCafFirstChunk + kCafChunkHeader + 12;
constexpr std::size_t kCafFramesPerPacket = kCafChunkHeader + 20;
constexpr std::int64_t kCafEditCount = 4;
constexpr std::int64_t kCafPacketTableHeader = 24;

// libsndfile reads no larger cookie.
constexpr std::int64_t kAlacMaxCookie = 512;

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

// Where a CAF's chunks are, as far as they can be followed.
struct CafChunks {
    std::int64_t cookie = -1, cookieSize = 0;  // the kuki chunk's data
    std::int64_t data = -1, dataSize = 0;      // the data chunk's header and declared size
    bool wholePacketTable = false;
};

// Follows the chunks up to the end of the file or one claiming more than
// it holds, after which nothing can be found.
CafChunks findCafChunks(ByteSource& source) {
    CafChunks chunks;
    const std::int64_t fileSize = source.size();
    std::int64_t offset = kCafFirstChunk;
    for (int i = 0; i < kMaxChunks; ++i) {
        unsigned char header[kCafChunkHeader];
        if (!readAt(source, offset, header, sizeof header)) break;
        const std::int64_t size = be64(header + 4);
        const std::int64_t body = offset + kCafChunkHeader;
        const bool whole = size >= 0 && size <= fileSize - body;
        if (std::memcmp(header, "kuki", 4) == 0 && whole) {
            chunks.cookie = body;
            chunks.cookieSize = size;
        } else if (std::memcmp(header, "data", 4) == 0 && chunks.data < 0) {
            chunks.data = offset;
            chunks.dataSize = size;
        } else if (std::memcmp(header, "pakt", 4) == 0) {
            chunks.wholePacketTable = whole && size >= kCafPacketTableHeader;
        }
        if (!whole) break;
        offset = body + size;
    }
    return chunks;
}

// Shows libsndfile `size` as the data chunk's size.
void patchDataSize(ContainerFixes& fixes, const CafChunks& chunks, std::int64_t size) {
    ContainerFixes::Patch patch{.offset = chunks.data + 4, .size = 8};
    for (std::size_t i = 0; i < 8; ++i) patch.bytes[i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    fixes.patches.push_back(patch);
}

// The pakt chunk for the packets walked.
std::vector<unsigned char> packetTable(const alac::Walk& walk) {
    std::vector<unsigned char> body;
    appendBe(body, walk.sizes.size(), 8);
    appendBe(body, static_cast<std::uint64_t>(walk.frames), 8);
    appendBe(body, 0, 8);  // no priming or remainder frames
    for (std::uint32_t size : walk.sizes) appendMidiNumber(body, size);
    std::vector<unsigned char> chunk = {'p', 'a', 'k', 't'};
    appendBe(chunk, body.size(), 8);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

const char* describeStop(alac::PacketStatus stop) {
    switch (stop) {
        case alac::PacketStatus::kCut:
            return "the file ends inside the next";
        case alac::PacketStatus::kInvalid:
            return "the next does not parse";
        default:
            return "none follows";
    }
}

// The ALAC configuration in the CAF's cookie, with the description's
// frames per packet; false when there is none.
bool readAlacConfig(ByteSource& source, const unsigned char* desc, const CafChunks& chunks, alac::Config& config) {
    unsigned char cookie[kAlacMaxCookie];
    config.frameLength = readBe32(desc + kCafFramesPerPacket);
    return chunks.cookie >= 0 && chunks.cookieSize <= kAlacMaxCookie &&
           readAt(source, chunks.cookie, cookie, static_cast<std::size_t>(chunks.cookieSize)) &&
           alac::parseCookie(cookie, static_cast<std::size_t>(chunks.cookieSize), config);
}

// An ALAC CAF without its packet table: finds the whole packets from the
// start of the data and shows libsndfile a file of those and their table.
void rebuildPacketTable(ByteSource& source, const alac::Config& config, const CafChunks& chunks,
                        ContainerFixes& fixes) {
    if (!alac::walkable(config)) {
        trace("CAF: no whole packet table, and an ALAC configuration its packets cannot be walked by");
        return;
    }
    const std::int64_t start = chunks.data + kCafChunkHeader + kCafEditCount;
    // The packets end where the data chunk says (-1: at the end of the
    // file), or where the file does.
    const std::int64_t held = source.size() - start;
    const std::int64_t declared =
        chunks.dataSize < 0 ? held : std::max<std::int64_t>(chunks.dataSize - kCafEditCount, 0);
    alac::Walk walk = alac::walkPackets(source, start, start + std::min(declared, held), config);
    trace("CAF: no whole packet table; %zu whole ALAC packets of %lld frames found by walking the data, %s",
          walk.sizes.size(), static_cast<long long>(walk.frames), describeStop(walk.stop));
    if (walk.sizes.empty()) {
        fixes.nothingToPlay = "the CAF has lost its packet table and holds no whole ALAC packet";
        return;
    }
    patchDataSize(fixes, chunks, kCafEditCount + walk.bytes);
    fixes.sourceShown = start + walk.bytes;
    fixes.appended = packetTable(walk);
}

void findCafFixes(ByteSource& source, ContainerFixes& fixes) {
    unsigned char desc[kCafChunkHeader + 32];
    if (!readAt(source, kCafFirstChunk, desc, sizeof desc) || std::memcmp(desc, "desc", 4) != 0) return;
    const CafChunks chunks = findCafChunks(source);
    const bool alac = std::memcmp(desc + kCafChunkHeader + 8, "alac", 4) == 0;
    alac::Config config;
    if (alac) {
        fixes.alacChannelOrder = true;
        std::uint32_t flags = readAlacConfig(source, desc, chunks, config)
                                  ? alacFlagsForDepth(static_cast<unsigned>(config.bitDepth))
                                  : 0;
        if (readBe32(desc + kCafChunkHeader + 12) == 0 && flags != 0) {
            ContainerFixes::Patch patch{.offset = kCafFormatFlags, .size = 4};
            patch.bytes[3] = static_cast<unsigned char>(flags);
            fixes.patches.push_back(patch);
        }
    }
    if (chunks.data < 0) return;
    if (alac && !chunks.wholePacketTable) return rebuildPacketTable(source, config, chunks, fixes);
    const std::int64_t held = source.size() - chunks.data - kCafChunkHeader;
    if (chunks.dataSize > held && held >= kCafEditCount) patchDataSize(fixes, chunks, held);
}

// IFF: "FORM", size, form type, then chunks of an id, a 32-bit size and the
// data, padded to an even length.
constexpr std::int64_t kIffFirstChunk = 12;

void findSvxFixes(ByteSource& source, ContainerFixes& fixes, bool sixteenBits) {
    std::int64_t offset = kIffFirstChunk;
    for (int i = 0; i < kMaxChunks; ++i) {
        unsigned char header[8];
        if (!readAt(source, offset, header, sizeof header)) return;
        std::int64_t size = readBe32(header + 4);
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

std::int64_t ContainerFixes::shownSize(const ByteSource& source) const {
    if (sourceShown < 0) return source.size();
    return sourceShown + static_cast<std::int64_t>(appended.size());
}

std::int64_t ContainerFixes::read(ByteSource& source, std::int64_t offset, unsigned char* bytes,
                                  std::size_t size) const {
    if (offset < 0) return -1;
    std::size_t fromSource = size;
    if (sourceShown >= 0)
        fromSource = static_cast<std::size_t>(std::clamp<std::int64_t>(sourceShown - offset, 0, size));
    std::int64_t got = 0;
    if (fromSource > 0) {
        got = source.seek(offset) ? source.readFully(bytes, fromSource) : -1;
        if (got < 0) return -1;
    }
    if (sourceShown >= 0 && got == static_cast<std::int64_t>(fromSource)) {
        // Past the source's shown bytes: the appended ones.
        std::int64_t at = offset + got - sourceShown;
        std::int64_t left = static_cast<std::int64_t>(appended.size()) - at;
        std::size_t more = static_cast<std::size_t>(std::clamp<std::int64_t>(left, 0, size - fromSource));
        if (more > 0) std::memcpy(bytes + got, appended.data() + at, more);
        got += static_cast<std::int64_t>(more);
    }
    for (const Patch& patch : patches) {
        for (std::size_t i = 0; i < patch.size; ++i) {
            std::int64_t at = patch.offset + static_cast<std::int64_t>(i) - offset;
            if (at >= 0 && at < got) bytes[at] = patch.bytes[i];
        }
    }
    return got;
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
