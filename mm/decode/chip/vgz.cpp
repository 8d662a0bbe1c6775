/*
 * Inflates a gzip-wrapped VGM with zlib in two passes over one stream. The first pass takes only
 * the classic header and checks it is a VGM. The second continues up to the total size that header
 * states, refused beyond kMaxVgmBytes. Inflater owns the z_stream and keeps its position between
 * fill calls, so the second fill resumes where the first stopped.
 */
#include "mm/decode/chip/vgz.h"

#include <zlib.h>

#include <algorithm>

#include "mm/core/trace.h"
#include "mm/decode/chip/chip_kinds.h"
#include "mm/decode/common/byte_order.h"

namespace mm::chip {
namespace {

class Inflater {
public:
    // zlib reads straight from `in`'s buffer, so the vector must outlive the inflater and stay
    // unchanged; avail_in is 32-bit, so bytes past UINT32_MAX are never offered.
    explicit Inflater(std::vector<unsigned char>& in) {
        stream_.next_in = in.data();
        stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
        // 16 + 15: a gzip wrapper, the largest window.
        ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (ready_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool ready() const { return ready_; }

    // Inflates into `out` until it holds `size` bytes or the stream ends or
    // breaks.
    void fill(std::vector<unsigned char>& out, std::size_t size) {
        std::size_t have = out.size();
        out.resize(size);
        while (have < size && !ended_) {
            stream_.next_out = out.data() + have;
            stream_.avail_out = static_cast<uInt>(size - have);
            int result = inflate(&stream_, Z_NO_FLUSH);
            // avail_out counts down from size, so this is the total in `out`: filling an empty
            // vector to 64 with all 64 produced leaves avail_out 0 and have 64.
            have = size - stream_.avail_out;
            // Any other result, including Z_BUF_ERROR on cut input, stops every later fill; only
            // Z_STREAM_END goes untraced.
            if (result != Z_OK) {
                ended_ = true;
                if (result != Z_STREAM_END)
                    trace("chip: the gzip stream breaks after %zu bytes: %s", have,
                          stream_.msg != nullptr ? stream_.msg : "zlib error");
            }
        }
        // A stream that ends or breaks early leaves `out` shorter than asked.
        out.resize(have);
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

}  // namespace

bool inflateVgz(std::vector<unsigned char>& bytes, Error& error) {
    Inflater inflater(bytes);
    if (!inflater.ready()) return fail(error, kMciOutOfMemory, "zlib cannot start");
    std::vector<unsigned char> vgm;
    inflater.fill(vgm, kVgmClassicHeaderBytes);
    if (!isVgmHeader(vgm.data(), vgm.size(), -1)) return fail(error, kMciUnsupportedContent, "a gzip file, but no VGM");
    // The EOF field counts from its own position, so adding that offset gives the whole file's
    // size.
    const std::uint64_t stated = std::uint64_t{readLe32(vgm.data() + kVgmEofOffset)} + kVgmEofOffset;
    if (stated > static_cast<std::uint64_t>(kMaxVgmBytes))
        return fail(error, kMciBadFormat, "the VGM inside claims %llu bytes, more than any holds",
                    static_cast<unsigned long long>(stated));
    // Without the max, a stated size below the header would shrink `out` and lose header bytes.
    inflater.fill(vgm, std::max<std::size_t>(stated, kVgmClassicHeaderBytes));
    bytes = std::move(vgm);
    return true;
}

}  // namespace mm::chip
