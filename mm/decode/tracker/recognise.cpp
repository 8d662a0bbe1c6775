// Tracker modules with a signature of their own. Modules without one (the
// 15-sample Soundtracker files) and the many rarer formats are left to
// libopenmpt's header probe, which scores lowest of all, so that the library
// loads only for a file no other row claims.
#include "mm/core/recognise.h"

#include <cstring>
#include <span>

namespace mm {
namespace {

// A 31-sample MOD names its channel count at 1080, after the title (20
// bytes), 31 sample headers (30 bytes each), the song length at 950, a
// restart byte and 128 orders.
constexpr std::size_t kModSignatureAt = 1080;
constexpr std::size_t kModSongLengthAt = 950;
constexpr int kModMaxOrders = 128;

constexpr const char* kModSignatures[] = {
    "M.K.", "M!K!", "M&K!", "N.T.",  // ProTracker, NoiseTracker and friends
    "FLT4", "FLT8",                  // StarTrekker
    "CD81", "CD61", "OKTA", "OCTA",  // Falcon and Atari trackers
    "FA04", "FA06", "FA08",          // Digital Tracker
};

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// "4CHN", "6CHN" ...; "10CH" ... "32CH" and "16CN", "32CN"; "TDZ4" ...
bool isChannelCountSignature(const unsigned char* s) {
    if (isDigit(s[0]) && s[0] != '0' && std::memcmp(s + 1, "CHN", 3) == 0) return true;
    if (isDigit(s[0]) && isDigit(s[1]) && s[2] == 'C' && (s[3] == 'H' || s[3] == 'N')) return true;
    return std::memcmp(s, "TDZ", 3) == 0 && isDigit(s[3]) && s[3] != '0';
}

// A MOD's signature sits inside the file, where another kind's data may hold
// the same bytes.
int recogniseModSignature(const ProbeInput& input) {
    if (input.headSize < kModSignatureAt + 4) return kScoreNone;
    const unsigned char* signature = input.head + kModSignatureAt;
    bool known = isChannelCountSignature(signature);
    for (const char* candidate : kModSignatures) known = known || std::memcmp(signature, candidate, 4) == 0;
    // The song length is checked too, so that four bytes alone do not decide.
    int orders = input.head[kModSongLengthAt];
    return scoreIf(known && orders >= 1 && orders <= kModMaxOrders, kScoreSignatureInside);
}

// Scream Tracker 3: "SCRM" at 44, and the file type 16 (a module) at 29:
// inside the file too (a WAV's first samples may spell it).
int recogniseS3m(const ProbeInput& input) {
    static constexpr unsigned char kModuleType = 16;
    return scoreIf(input.has(44, "SCRM", 4) && input.has(29, &kModuleType, 1), kScoreSignatureInside);
}

// FastTracker 2.
int recogniseXm(const ProbeInput& input) { return scoreIf(input.has(0, "Extended Module: ", 17), kScoreSignature); }

// Impulse Tracker, and OpenMPT's MPTM, which shares its header.
int recogniseIt(const ProbeInput& input) { return scoreIf(input.has(0, "IMPM", 4), kScoreSignature); }

}  // namespace

std::span<const DecoderRow> trackerRows() {
    static constexpr DecoderRow kRows[] = {
        {"tracker module", "velto-tracker", recogniseXm},
        {"tracker module", "velto-tracker", recogniseIt},
        {"tracker module", "velto-tracker", recogniseS3m},
        {"tracker module", "velto-tracker", recogniseModSignature},
        {"tracker module", "velto-tracker", nullptr, kScoreLibraryProbe},
    };
    return kRows;
}

}  // namespace mm
