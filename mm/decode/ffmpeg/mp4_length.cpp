// The boxes read, and where each sits:
//   moov                   the movie
//     mvhd                 the movie's time scale (u32 at 12, or 20 in version 1)
//     trak                 one per track
//       tkhd               the track's ID (u32 at 12, or 20 in version 1)
//       mdia/mdhd          the media's time scale and length (u32 at 12
//                          and 16, or u32 at 20 and u64 at 24 in version 1)
//       edts/elst          edits: (duration in the movie's time scale,
//                          media time, rate); a media time of -1 is an
//                          empty edit, which plays nothing of the track
//     udta/meta/ilst/----  iTunes' freeform tags: a `name` box, then a
//                          `data` box; "iTunSMPB" holds hexadecimal words
//                          " 0 priming padding length ..."
// meta is a full box in MP4 files (4 bytes of version and flags before its
// boxes) and a plain one in QuickTime files.
#include "mm/decode/ffmpeg/mp4_length.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mm/decode/common/byte_order.h"

namespace mm {
namespace {

// Bounds the walk whatever the file claims: boxes visited, edits read.
constexpr int kMostBoxes = 20000;
constexpr std::uint64_t kMostEdits = 4096;
constexpr std::size_t kMostTagBytes = 256;

struct Box {
    std::int64_t body = 0;  // the first byte after the box's header
    std::int64_t end = 0;   // past the last byte, within the parent
    char type[4] = {};

    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

class BoxWalker {
public:
    explicit BoxWalker(ByteSource& source) : source_(source) {}

    bool readAt(std::int64_t at, void* buffer, std::size_t size) {
        return source_.seek(at) && source_.readFully(buffer, size) == static_cast<std::int64_t>(size);
    }

    // Calls visit(box) for each box in [start, end) until it returns true.
    // A box claiming more than its parent holds is cut to the parent (a
    // truncated file keeps what it has).
    template <class Visit>
    void children(std::int64_t start, std::int64_t end, Visit visit) {
        for (std::int64_t at = start; at + 8 <= end && boxesLeft_-- > 0;) {
            unsigned char header[16];
            if (!readAt(at, header, 8)) return;
            std::uint64_t size = readBe32(header);
            std::int64_t headerSize = 8;
            if (size == 1) {
                if (!readAt(at + 8, header + 8, 8)) return;
                size = std::uint64_t{readBe32(header + 8)} << 32 | readBe32(header + 12);
                headerSize = 16;
            } else if (size == 0) {
                size = static_cast<std::uint64_t>(end - at);
            }
            if (size < static_cast<std::uint64_t>(headerSize)) return;
            Box box;
            box.body = at + headerSize;
            box.end = size > static_cast<std::uint64_t>(end - at) ? end : at + static_cast<std::int64_t>(size);
            std::memcpy(box.type, header + 4, 4);
            if (visit(box)) return;
            at = box.end;
        }
    }

    // The u32 at `offset` of a full box's body, or at `offset + 8` in its
    // version 1 (whose times are 64-bit).
    bool versionedU32(const Box& box, std::int64_t offset, std::uint32_t& value) {
        unsigned char bytes[4];
        unsigned char version = 0;
        if (!readAt(box.body, &version, 1)) return false;
        if (!readAt(box.body + offset + (version == 1 ? 8 : 0), bytes, 4)) return false;
        value = readBe32(bytes);
        return true;
    }

private:
    ByteSource& source_;
    int boxesLeft_ = kMostBoxes;
};

// Sums the non-empty edits, and says where the first starts in the media.
// False when there are none.
bool readEditList(BoxWalker& walker, const Box& elst, std::uint64_t& duration, std::uint64_t& start) {
    unsigned char header[8];
    if (!walker.readAt(elst.body, header, sizeof header)) return false;
    const bool wide = header[0] == 1;
    const std::int64_t entrySize = wide ? 20 : 12;
    std::uint64_t count =
        std::min<std::uint64_t>({readBe32(header + 4),
                                 static_cast<std::uint64_t>(std::max<std::int64_t>(0, elst.end - elst.body - 8)) /
                                     static_cast<std::uint64_t>(entrySize),
                                 kMostEdits});
    bool any = false;
    duration = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char entry[20];
        if (!walker.readAt(elst.body + 8 + static_cast<std::int64_t>(i) * entrySize, entry,
                           static_cast<std::size_t>(entrySize)))
            break;
        std::uint64_t length = wide ? std::uint64_t{readBe32(entry)} << 32 | readBe32(entry + 4) : readBe32(entry);
        std::uint32_t mediaTime = readBe32(entry + (wide ? 8 : 4));
        if (mediaTime == 0xFFFFFFFF) continue;  // an empty edit: nothing of the track plays
        if (!any) start = wide ? std::uint64_t{mediaTime} << 32 | readBe32(entry + 12) : mediaTime;
        duration += length;
        any = true;
    }
    return any;
}

// The length word of an iTunSMPB tag's text, or 0.
std::uint64_t smpbLength(const std::string& text) {
    const char* at = text.c_str();
    std::uint64_t words[4] = {};
    for (std::uint64_t& word : words) {
        char* end = nullptr;
        word = std::strtoull(at, &end, 16);
        if (end == at) return 0;
        at = end;
    }
    return words[3];
}

// One freeform tag ("----"): its name, then its data after 8 bytes of type
// and locale.
void readFreeformTag(BoxWalker& walker, const Box& tag, Mp4Length& length) {
    std::string name, data;
    walker.children(tag.body, tag.end, [&](const Box& box) {
        std::int64_t skip = box.is("data") ? 8 : 4;
        if (!box.is("name") && !box.is("data")) return false;
        auto size = static_cast<std::size_t>(std::clamp<std::int64_t>(box.end - box.body - skip, 0, kMostTagBytes));
        std::string text(size, '\0');
        if (!walker.readAt(box.body + skip, text.data(), size)) return true;
        (box.is("name") ? name : data) = text;
        return false;
    });
    if (name != "iTunSMPB" || length.from == Mp4Length::From::kEditList) return;
    if (std::uint64_t frames = smpbLength(data)) {
        length.from = Mp4Length::From::kITunSmpb;
        length.frames = frames;
    }
}

void readUserData(BoxWalker& walker, const Box& udta, Mp4Length& length) {
    walker.children(udta.body, udta.end, [&](const Box& meta) {
        if (!meta.is("meta")) return false;
        unsigned char first[4];
        if (!walker.readAt(meta.body, first, 4)) return true;
        std::int64_t start = meta.body + (readBe32(first) == 0 ? 4 : 0);
        walker.children(start, meta.end, [&](const Box& ilst) {
            if (ilst.is("ilst"))
                walker.children(ilst.body, ilst.end, [&](const Box& tag) {
                    if (tag.is("----")) readFreeformTag(walker, tag, length);
                    return false;
                });
            return false;
        });
        return false;
    });
}

void readMediaHeader(BoxWalker& walker, const Box& mdia, Mp4Length& length) {
    walker.children(mdia.body, mdia.end, [&](const Box& mdhd) {
        if (!mdhd.is("mdhd")) return false;
        unsigned char body[32];
        if (!walker.readAt(mdhd.body, body, 1)) return true;
        bool wide = body[0] == 1;
        if (!walker.readAt(mdhd.body, body, wide ? 32 : 20)) return true;
        length.mediaTimescale = readBe32(body + (wide ? 20 : 12));
        length.mediaDuration =
            wide ? std::uint64_t{readBe32(body + 24)} << 32 | readBe32(body + 28) : readBe32(body + 16);
        return true;
    });
}

// The track's edit list, when this is the track asked for.
void readTrack(BoxWalker& walker, const Box& trak, std::uint32_t trackId, Mp4Length& length) {
    std::uint32_t id = 0;
    bool ours = false;
    walker.children(trak.body, trak.end, [&](const Box& box) {
        if (box.is("tkhd")) {
            ours = walker.versionedU32(box, 12, id) && id == trackId;
            return !ours;
        }
        if (box.is("udta") && ours) readUserData(walker, box, length);
        if (box.is("mdia") && ours) readMediaHeader(walker, box, length);
        if (!box.is("edts") || !ours) return false;
        walker.children(box.body, box.end, [&](const Box& elst) {
            if (elst.is("elst") && readEditList(walker, elst, length.editDuration, length.mediaStart))
                length.from = Mp4Length::From::kEditList;
            return elst.is("elst");
        });
        return false;
    });
}

}  // namespace

std::int64_t Mp4Length::framesAt(int rate) const {
    if (from == From::kITunSmpb) return static_cast<std::int64_t>(std::min<std::uint64_t>(frames, INT64_MAX));
    if (from != From::kEditList || movieTimescale == 0 || rate <= 0) return -1;
    // The edit's end in the media's time scale. Its duration is in the
    // movie's, often milliseconds, so an edit meant to end with the media
    // misses that end by up to one tick of the movie's: the media's own
    // length (its last sample's duration trimmed by the encoder) is exact.
    long double edit = static_cast<long double>(editDuration) * mediaTimescale / movieTimescale;
    long double media = static_cast<long double>(mediaDuration) - static_cast<long double>(mediaStart);
    long double tick = static_cast<long double>(mediaTimescale) / movieTimescale;
    long double inMedia =
        mediaTimescale != 0 && mediaDuration > mediaStart && std::fabs(edit - media) <= tick ? media : edit;
    // In long double: a 64-bit duration times a rate needs more than 64 bits.
    long double exact = mediaTimescale != 0 ? inMedia * rate / mediaTimescale
                                            : static_cast<long double>(editDuration) * rate / movieTimescale;
    return exact >= static_cast<long double>(INT64_MAX) ? INT64_MAX : std::llroundl(exact);
}

Mp4Length readMp4Length(ByteSource& source, std::uint32_t trackId) {
    BoxWalker walker(source);
    Mp4Length length;
    walker.children(0, source.size(), [&](const Box& moov) {
        if (!moov.is("moov")) return false;
        walker.children(moov.body, moov.end, [&](const Box& box) {
            if (box.is("mvhd") && !walker.versionedU32(box, 12, length.movieTimescale)) return true;
            if (box.is("trak")) readTrack(walker, box, trackId, length);
            if (box.is("udta")) readUserData(walker, box, length);
            return false;
        });
        return true;
    });
    return length;
}

}  // namespace mm
