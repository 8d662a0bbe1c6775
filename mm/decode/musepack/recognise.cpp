// Musepack, at byte 0 or right after ID3v2 tags (libmpcdec skips them too):
//   SV8  "MPCK", then the stream header packet: its key "SH" and a size
//   SV7  "MP+", then a byte whose low nibble is the stream version, 7
// Older stream versions (4 to 6) libmpcdec does not decode.
#include "mm/core/recognise.h"

#include <cstring>
#include <span>

namespace mm {
namespace {

bool musepackAt(const ProbeInput& input, std::int64_t offset) {
    unsigned char head[7];
    if (!input.readAt(offset, head, sizeof head)) return false;
    // SV8's packet size is a variable-length number: a byte with the top bit
    // set continues it; the stream header is never that large.
    constexpr unsigned char kMore = 0x80;
    bool sv8 = std::memcmp(head, "MPCKSH", 6) == 0 && (head[6] & kMore) == 0 && head[6] > 2;
    bool sv7 = std::memcmp(head, "MP+", 3) == 0 && (head[3] & 0x0F) == 7;
    return sv8 || sv7;
}

int recogniseMusepack(const ProbeInput& input) {
    if (!musepackAt(input, input.tagsEnd)) return kScoreNone;
    return input.tagsEnd == 0 ? kScoreSignature : kScoreSignatureBehindTags;
}

}  // namespace

std::span<const DecoderRow> musepackRows() {
    static constexpr DecoderRow kRows[] = {{"Musepack", "velto-musepack", recogniseMusepack}};
    return kRows;
}

}  // namespace mm
