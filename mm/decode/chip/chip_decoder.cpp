#include "mm/decode/chip/chip_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "mm/core/recognise.h"
#include "mm/core/trace.h"
#include "mm/decode/chip/chip_kinds.h"
#include "mm/decode/chip/libgme_child.h"
#include "mm/decode/chip/vgm_plan.h"
#include "mm/decode/chip/vgz.h"
#include "mm/decode/common/byte_order.h"
#include "mm/decode/common/fade_out.h"
#include "mm/decode/common/isolated_child.h"

namespace mm {
namespace {

using chip::Kind;

// What each kind is rendered at, what libgme plays it with, and how large a
// file of it can be. The chips of NSF, GBS, HES, KSS, AY and SAP have no rate
// of their own (libgme band-limits them to any rate): 48 kHz, the usual
// rate of the sound server. A VGM's and a GYM's waits count 1/44100 s, so
// their lengths are whole frames at 44.1 kHz; an SPC's DSP runs at 32 kHz,
// where libgme needs no resampler of its own.
struct KindSpec {
    gme_type_t type;
    int rate;
    std::int64_t maxBytes;
};

// Caps: an NSF or NSFE holds at most 256 banks of 4 KiB, a GBS a 4 MiB ROM,
// an SPC its 64 KiB image and tags, an AY or a SAP a 64 KiB memory; VGM and
// GYM logs with sampled drums reach a few megabytes.
KindSpec specOf(Kind kind) {
    constexpr std::int64_t kMiB = 1 << 20;
    switch (kind) {
        case Kind::kVgm:
        case Kind::kVgz:
            return {gme_vgm_type, chip::kVgmRate, chip::kMaxVgmBytes};
        case Kind::kGym:
            return {gme_gym_type, 44100, 32 * kMiB};
        case Kind::kSpc:
            return {gme_spc_type, 32000, kMiB};
        case Kind::kNsf:
            return {gme_nsf_type, 48000, 2 * kMiB};
        case Kind::kNsfe:
            return {gme_nsfe_type, 48000, 2 * kMiB};
        case Kind::kGbs:
            return {gme_gbs_type, 48000, 5 * kMiB};
        case Kind::kHes:
            return {gme_hes_type, 48000, 5 * kMiB};
        case Kind::kKss:
            return {gme_kss_type, 48000, 5 * kMiB};
        case Kind::kAy:
            return {gme_ay_type, 48000, kMiB};
        case Kind::kSap:
            return {gme_sap_type, 48000, kMiB};
        case Kind::kNone:
            break;
    }
    return {nullptr, 0, 0};
}

// The track the file names as its first, counted from 0; libgme counts the
// file's own order, and NSFE's playlist, from 0 too.
int defaultTrack(Kind kind, const std::vector<unsigned char>& file) {
    switch (kind) {
        case Kind::kNsf:
        case Kind::kGbs:
            return file[kind == Kind::kNsf ? 7 : 5] - 1;
        case Kind::kAy:
            return file[0x11];
        case Kind::kHes:
            return file[5];
        default:
            return 0;
    }
}

// The child's reason for refusing the tune, into `error`. Returns false.
bool takeRefusal(const std::vector<unsigned char>& record, Error& error) {
    if (record.size() != sizeof error) return fail(error, kMciReadFailed, "libgme's process sent a broken refusal");
    std::memcpy(&error, record.data(), sizeof error);
    error.reason[sizeof error.reason - 1] = '\0';
    if (!error.failed()) error.code = kMciReadFailed;
    return false;
}

// Plays what the child renders: its frames converted to floats, the fade
// put on them here. The child ends on its own after the last frame.
class ChipDecoder final : public Decoder {
public:
    ChipDecoder(std::unique_ptr<IsolatedChild> child, int rate, const chip::Started& started)
        : child_(std::move(child)), rate_(rate), end_(started.frames), fadeFrames_(started.fadeFrames) {}

    StreamFormat format() const override { return {rate_, kChipChannels}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        std::size_t written = 0;
        while (written < maxFrames && position_ < end_) {
            if (heldAt_ == held_.size() && !fetch(error)) break;
            const std::size_t heldFrames = (held_.size() - heldAt_) / kChipChannels;
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>({maxFrames - written, heldFrames, end_ - position_}));
            framesToFloatFadingOut(held_.data() + heldAt_, count, kChipChannels, position_, end_, fadeFrames_,
                                   frames + written * kChipChannels);
            heldAt_ += count * kChipChannels;
            written += count;
            position_ += count;
        }
        return written;
    }

private:
    // Takes the child's next block of frames into held_; false at the
    // track's end or on a failure (set in `error`).
    bool fetch(Error& error) {
        std::uint32_t type = 0;
        while (child_->next(type, record_)) {
            if (type == chip::kWarning) {
                trace("chip: libgme warns: %.*s", static_cast<int>(record_.size()), record_.data());
            } else if (type == chip::kFrames && !record_.empty() &&
                       record_.size() % (kChipChannels * sizeof(short)) == 0) {
                held_.resize(record_.size() / sizeof(short));
                std::memcpy(held_.data(), record_.data(), record_.size());
                heldAt_ = 0;
                return true;
            } else if (type == chip::kRefused) {
                return takeRefusal(record_, error);
            } else {
                return fail(error, kMciReadFailed, "libgme's process sent a record out of place");
            }
        }
        if (!child_->failure().empty())
            return fail(error, kMciReadFailed, "libgme died while playing: %s", child_->failure().c_str());
        // libgme ends a track on its own when the tune falls silent (only
        // where no length is stated) or its program stops.
        trace("chip: libgme ends the track after %.3f s", static_cast<double>(position_) / rate_);
        end_ = position_;
        return false;
    }

    std::unique_ptr<IsolatedChild> child_;
    const int rate_;
    std::uint64_t end_;
    const std::uint64_t fadeFrames_;
    std::uint64_t position_ = 0;
    std::vector<unsigned char> record_;
    std::vector<short> held_;
    std::size_t heldAt_ = 0;
};

Kind kindOf(ByteSource& source) {
    unsigned char head[kProbeHeadBytes];
    if (!source.seek(0)) return Kind::kNone;
    std::int64_t got = source.readFully(head, sizeof head);
    return got < 0 ? Kind::kNone : chip::identify(head, static_cast<std::size_t>(got), source.size());
}

// libgme's NSFE reader skips a chunk that runs past the end and then fails
// an assertion (which Debian's build keeps: the program would abort) when no
// code came: so the chunks must fit the file, INFO first, and DATA hold code.
bool nsfeHoldsTogether(const std::vector<unsigned char>& file) {
    bool info = false, data = false;
    for (std::size_t at = 4; at + 8 <= file.size();) {
        const std::size_t length = readLe32(file.data() + at);
        const unsigned char* name = file.data() + at + 4;
        if (length > file.size() - at - 8) return false;
        if (std::memcmp(name, "NEND", 4) == 0) break;
        if (std::memcmp(name, "INFO", 4) == 0) {
            if (at != 4 || length < 9) return false;
            info = true;
        }
        data = data || (std::memcmp(name, "DATA", 4) == 0 && length > 0);
        at += 8 + length;
    }
    return info && data;
}

// libgme renders a GYM's frames ahead of what it hands over and ends the
// track when that read-ahead meets the log's end, a few milliseconds before
// the last frames are heard (zeros in their place). So the length, a frame
// of 1/60 s a wait, is counted here, and the copy libgme plays gets a second
// of waits more, which are never heard.
std::uint64_t gymFrames(std::vector<unsigned char>& file, int rate) {
    constexpr std::size_t kHeaderBytes = 0x1AC;
    constexpr int kFramesPerSecond = 60;
    std::uint64_t waits = 0;
    for (std::size_t at = kHeaderBytes; at < file.size();) {
        const unsigned char command = file[at++];
        waits += command == 0 ? 1 : 0;
        at += command == 1 || command == 2 ? 2 : command == 3 ? 1 : 0;
    }
    if (waits > 0) file.insert(file.end(), kFramesPerSecond, 0);
    return waits * static_cast<std::uint64_t>(rate) / kFramesPerSecond;
}

// Where the AY pointer at `at` (signed, big-endian, counted from itself)
// leads, when `need` bytes there lie inside the file; 0 when not.
std::size_t ayTarget(const std::vector<unsigned char>& file, std::size_t at, std::size_t need) {
    if (at + 2 > file.size()) return 0;
    const auto offset = static_cast<std::int16_t>(readBe16(file.data() + at));
    const auto to = static_cast<std::int64_t>(at) + offset;
    return offset == 0 || to < 0 || static_cast<std::uint64_t>(to) + need > file.size() ? 0
                                                                                        : static_cast<std::size_t>(to);
}

// libgme follows an AY's pointers with few checks: one leading out of the
// file fails an assertion (the program would abort) or copies from past the
// file's end. So the played song's pointers must land inside the file, and
// each of its data blocks is cut to what the file holds and to the Z80's
// 64 KiB.
bool ayHoldsTogether(std::vector<unsigned char>& file, int track) {
    constexpr std::size_t kSongTable = 0x12, kAddressBytes = 0x10000;
    const auto entry = static_cast<std::size_t>(track) * 4;
    const std::size_t table = ayTarget(file, kSongTable, entry + 4);
    const std::size_t song = table == 0 ? 0 : ayTarget(file, table + entry + 2, 14);
    if (song == 0 || ayTarget(file, song + 10, 6) == 0) return false;
    for (std::size_t block = ayTarget(file, song + 12, 2); block != 0; block += 6) {
        if (block + 2 > file.size()) return false;
        const std::size_t address = readBe16(file.data() + block);
        if (address == 0) return true;
        const std::size_t data = ayTarget(file, block + 4, 1);
        if (data == 0) return false;
        const std::size_t length =
            std::min<std::size_t>({readBe16(file.data() + block + 2), file.size() - data, kAddressBytes - address});
        file[block + 2] = static_cast<unsigned char>(length >> 8);
        file[block + 3] = static_cast<unsigned char>(length);
    }
    return false;
}

std::unique_ptr<Decoder> refuse(Error& error, MciError code, const char* reason, const char* detail = "") {
    fail(error, code, "%s%s", reason, detail);
    return nullptr;
}

// The child's answer to loading the tune: kStarted, or why not.
bool firstRecord(IsolatedChild& child, chip::Started& started, Error& error) {
    std::uint32_t type = 0;
    std::vector<unsigned char> record;
    if (!child.next(type, record)) {
        if (child.failure().empty()) return fail(error, kMciReadFailed, "libgme's process ended without a word");
        return fail(error, kMciBadFormat, "libgme died while opening the file: %s", child.failure().c_str());
    }
    if (type == chip::kRefused) return takeRefusal(record, error);
    if (type != chip::kStarted || record.size() != sizeof started)
        return fail(error, kMciReadFailed, "libgme's process sent a record out of place");
    std::memcpy(&started, record.data(), sizeof started);
    if (started.frames == 0 || started.fadeFrames > started.frames)
        return fail(error, kMciReadFailed, "libgme's process sent a length that cannot be");
    return true;
}

}  // namespace

std::unique_ptr<Decoder> openChipDecoder(ByteSource& source, Error& error) {
    const Kind kind = kindOf(source);
    if (kind == Kind::kNone) return refuse(error, kMciUnsupportedContent, "no kind of chip music");
    const KindSpec spec = specOf(kind);
    std::vector<unsigned char> bytes;
    if (!readWholeSource(source, spec.maxBytes, "tune of its kind", bytes, error)) return nullptr;
    // The file may have changed since its head was read: what we hold must
    // be the same kind, its header whole.
    const std::size_t headSize = std::min(bytes.size(), kProbeHeadBytes);
    if (chip::identify(bytes.data(), headSize, static_cast<std::int64_t>(bytes.size())) != kind)
        return refuse(error, kMciReadFailed, "the file changed while it was read");
    if (kind == Kind::kVgz && !chip::inflateVgz(bytes, error)) return nullptr;

    if (kind == Kind::kNsfe && !nsfeHoldsTogether(bytes))
        return refuse(error, kMciBadFormat, "the NSFE's chunks do not hold together");
    std::uint64_t ending = 0;
    if (kind == Kind::kVgm || kind == Kind::kVgz) {
        chip::VgmPlan plan;
        if (!chip::planVgm(bytes, plan, error)) return nullptr;
        if (plan.cut) trace("chip: the VGM's commands end without an end command; it plays what they hold");
        bytes = std::move(plan.bytes);
        ending = plan.samples;
    }
    if (kind == Kind::kGym) ending = gymFrames(bytes, spec.rate);
    // The song played: the first, of as many as the header counts.
    const int track = defaultTrack(kind, bytes);
    if (kind == Kind::kAy && !ayHoldsTogether(bytes, std::min(track, int{bytes[0x10]})))
        return refuse(error, kMciBadFormat, "the AY's pointers lead out of the file");
    const chip::Tune tune{std::move(bytes), spec.type, spec.rate, track, ending};
    std::unique_ptr<IsolatedChild> child =
        IsolatedChild::start([&tune](ChildSender& parent) { return chip::playTuneInChild(tune, parent); }, error);
    if (!child) return nullptr;
    chip::Started started;
    if (!firstRecord(*child, started, error)) return nullptr;
    const bool stated = started.fadeFrames == 0;
    trace("chip: %s, track %d of %d, %.3f s%s", chip::kindName(kind), started.track + 1, started.tracks,
          static_cast<double>(started.frames) / spec.rate, stated ? "" : " (no length stated: the default, faded)");
    return std::make_unique<ChipDecoder>(std::move(child), spec.rate, started);
}

}  // namespace mm
