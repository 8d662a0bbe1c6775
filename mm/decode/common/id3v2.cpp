// A tag header is ten bytes:
//
//   bytes  field
//   3      "ID3"
//   1      major version, 2 to 4
//   1      revision, never 0xFF
//   1      flags; in version 4, 0x10 says a 10-byte footer ends the tag
//   4      the size of what follows the header (footer apart), seven bits
//          a byte, most significant first: every byte is below 0x80
//
// A size byte with its top bit set makes the ten bytes no tag header at all
// (the format's own rule for finding a tag), so they are left for the
// recognisers and decoders: masking the bit away would skip a made-up length
// of whatever the bytes really are.
#include "mm/decode/common/id3v2.h"

#include <cstring>

namespace mm {
namespace {

constexpr std::int64_t kHeaderBytes = 10;
constexpr std::int64_t kFooterBytes = 10;
constexpr unsigned char kFooterFlag = 0x10;

// The whole length of the tag whose header is `h`, or -1 when `h` is not a
// tag header.
std::int64_t tagLength(const unsigned char* h) {
    if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF) return -1;
    std::int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[i] & 0x80) return -1;
        size = size << 7 | h[i];
    }
    bool footer = h[3] == 4 && (h[5] & kFooterFlag) != 0;
    return kHeaderBytes + size + (footer ? kFooterBytes : 0);
}

}  // namespace

std::int64_t skipId3v2Tags(ByteSource& source, std::int64_t offset) {
    unsigned char header[kHeaderBytes];
    while (source.seek(offset) && source.readFully(header, sizeof header) == kHeaderBytes) {
        std::int64_t length = tagLength(header);
        if (length < 0) break;
        offset += length;
    }
    return offset;
}

}  // namespace mm
