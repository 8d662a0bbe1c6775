// Tracker modules inside the layer: which rows of the table of recognisers
// take them, libopenmpt's probe against random bytes, and the decoder on
// truncated files.
#include "tests/fixtures/tracker.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/decode/tracker/tracker_decoder.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/counting_source.h"

namespace {

using namespace tracker_fixtures;

constexpr char kModule[] = "tracker module";

// Which row of the layer's table takes `bytes`: its kind, and whether it is
// the library's own probe ("probe") or a signature ("signature"); "" for none.
std::string recognisedBy(const Bytes& bytes) {
    const mm::DecoderRow* row = fixtures::recognisedRow(bytes);
    if (row == nullptr) return "";
    return std::string(row->kind) + (row->recognise == nullptr ? " by probe" : " by signature");
}

// `bytes` with `text` written over it at `offset`, grown to fit.
Bytes with(Bytes bytes, std::size_t offset, const std::string& text) {
    if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size(), '\0');
    return bytes.replace(offset, text.size(), text);
}

Bytes randomBytes(std::size_t size, std::mt19937& random) {
    return fixtures::randomBytes(size, static_cast<std::uint32_t>(random()));
}

TEST(TrackerRecognise, SignaturesFirstThenLibopenmptsProbe) {
    std::mt19937 random(9);
    const Bytes noise = randomBytes(4096, random);
    // A MOD header with only the song length set, ready for a signature.
    const Bytes modHeader = with(Bytes(1084, '\0'), 950, "\x01");
    const Bytes wave = std::string("RIFF\x24\x10\0\0WAVEfmt ", 16);
    struct Case {
        Bytes bytes;
        std::string by;
        const char* what;
    };
    const Case cases[] = {
        {fourChannelMod().bytes, "tracker module by signature", "M.K."},
        {fifteenSampleMod().bytes, "tracker module by probe", "15 samples, no signature"},
        {s3mSong().bytes, "tracker module by signature", "S3M"},
        {xmSong().bytes, "tracker module by signature", "XM"},
        {with(noise, 0, "IMPM"), "tracker module by signature", "IT"},
        {with(modHeader, 1080, "M!K!"), "tracker module by signature", "M!K!"},
        {with(modHeader, 1080, "FLT8"), "tracker module by signature", "FLT8"},
        {with(modHeader, 1080, "6CHN"), "tracker module by signature", "6CHN"},
        {with(modHeader, 1080, "16CH"), "tracker module by signature", "16CH"},
        {with(modHeader, 1080, "32CN"), "tracker module by signature", "32CN"},
        {with(modHeader, 1080, "TDZ4"), "tracker module by signature", "TDZ4"},
        // Traps: a signature a byte off, or without what goes with it.
        {with(noise, 1079, "M.K."), "", "M.K. at 1079"},
        {with(with(noise, 950, std::string(1, '\0')), 1080, "M.K."), "", "M.K. with no orders"},
        {with(with(noise, 950, "\x81"), 1080, "M.K."), "", "M.K. with 129 orders"},
        {with(with(noise, 950, "\x01"), 1080, "0CHN"), "", "0CHN"},
        {with(with(noise, 950, "\x01"), 1080, "M.K"), "", "M.K without its dot"},
        {with(with(noise, 29, "\x11"), 44, "SCRM"), "", "SCRM of another file type"},
        {with(noise, 45, "SCRM"), "", "SCRM at 45"},
        {with(noise, 0, "Extended Module "), "", "Extended Module without the colon"},
        {with(noise, 1, "IMPM"), "", "IMPM at 1"},
        {Bytes("IMP"), "", "IMP"},
        {Bytes(), "", "empty"},
        // Another kind's own signature wins over a module signature deeper in.
        {with(with(wave + Bytes(1100, '\0'), 950, "\x01"), 1080, "M.K."), "wave audio by signature", "WAV with M.K."},
        {with(with(Bytes("MThd\0\0\0\x06", 8) + Bytes(1100, '\0'), 950, "\x01"), 1080, "M.K."),
         "MIDI sequence by signature", "MIDI with M.K."},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedBy(c.bytes), c.by) << c.what;
}

// libopenmpt's probe is asked only when no row scored above it, so a file
// another kind claims, even by frame syncs alone, never loads the library.
// Each test runs in a process of its own, so nothing loaded it before.
TEST(TrackerRecognise, ProbeLoadsTheLibraryOnlyForFilesNoRowClaims) {
    std::string program = VELTO_PROGRAM;
    std::string module = program.substr(0, program.rfind('/')) + "/velto-tracker.so";
    auto loaded = [&] {
        void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr) dlclose(handle);
        return handle != nullptr;
    };
    ASSERT_FALSE(loaded());
    EXPECT_EQ(recognisedBy(Bytes("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14)), "MIDI sequence by signature");
    std::string frames;  // four MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz
    for (int i = 0; i < 4; ++i) frames += Bytes("\xFF\xFB\x90\x00", 4) + Bytes(413, '\0');
    EXPECT_EQ(recognisedBy(frames), "MPEG audio by signature");
    EXPECT_FALSE(loaded());
    EXPECT_EQ(recognisedBy(fifteenSampleMod().bytes), "tracker module by probe");
    EXPECT_TRUE(loaded());
}

// Random bytes of every size up to past the probe's head: none is a module,
// neither for the table (every row, the probe last) nor for the probe itself,
// which is shown the same head as by the table. Each buffer gets past every
// signature row (none of them fires), so every one reaches the probe.
TEST(TrackerRecognise, RandomBytesAreNeverAModule) {
    std::mt19937 random(1080);
    int probed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::size_t size = i < 600 ? static_cast<std::size_t>(i) : random() % 9000;
        Bytes bytes = randomBytes(size, random);
        ASSERT_EQ(recognisedBy(bytes), "") << "buffer " << i << " of " << size << " bytes";
        std::size_t head = std::min(size, mm::kProbeHeadBytes);
        EXPECT_FALSE(mm::probeTrackerModule(reinterpret_cast<const unsigned char*>(bytes.data()), head,
                                            static_cast<std::int64_t>(size)));
        ++probed;
    }
    EXPECT_EQ(probed, 3000);
    // The probe says yes to a real module with the same call, so the noes mean something.
    for (const Song& song : allSongs()) {
        std::size_t head = std::min(song.bytes.size(), mm::kProbeHeadBytes);
        EXPECT_TRUE(mm::probeTrackerModule(reinterpret_cast<const unsigned char*>(song.bytes.data()), head,
                                           static_cast<std::int64_t>(song.bytes.size())))
            << song.name;
    }
}

// Plays a module from memory to its end; returns its frames, or -1 when
// the decoder refused it (its error code in `refusal`).
long playFrames(const Bytes& bytes, MciError& refusal, double maxSeconds) {
    mm::MemorySource source(bytes.data(), bytes.size());
    mm::Error error;
    auto decoder = mm::openTrackerDecoder(source, error);
    if (!decoder) {
        refusal = error.code;
        return -1;
    }
    EXPECT_EQ(decoder->format().sampleRate, 48000);
    EXPECT_EQ(decoder->format().channels, 2);
    std::vector<float> block(2 * 4096);
    long frames = 0;
    while (std::size_t got = decoder->read(block.data(), 4096, error)) {
        for (std::size_t i = 0; i < 2 * got; ++i) EXPECT_TRUE(std::isfinite(block[i]));
        frames += static_cast<long>(got);
        if (static_cast<double>(frames) > maxSeconds * 48000) break;
    }
    EXPECT_FALSE(error.failed()) << error.reason;
    return frames;
}

// A module cut anywhere plays what libopenmpt can read, or is refused as a
// bad file; both happen. A cut can take away the effects that set the speed
// or end the song early (the looping song's jump), so what plays may be
// longer than the whole song, but never longer than every pattern of its
// orders at the slowest speed of these songs (6 ticks a row at tempo 125).
constexpr double kLongestCutSong = 2 * 64 * 6 * 2.5 / 125;
TEST(TrackerDecoder, TruncatedModulePlaysWhatItHasOrIsRefused) {
    for (const Song& song : allSongs()) {
        int played = 0, refused = 0;
        for (std::size_t cut = 0; cut < song.bytes.size(); cut += std::max<std::size_t>(1, song.bytes.size() / 40)) {
            MciError refusal = kMciOk;
            long frames = playFrames(song.bytes.substr(0, cut), refusal, kLongestCutSong + 1);
            if (frames < 0) {
                EXPECT_TRUE(refusal == kMciBadFormat || refusal == kMciNoSound) << song.name << " " << cut;
                ++refused;
                continue;
            }
            EXPECT_LE(frames, std::lround(kLongestCutSong * 48000)) << song.name << " cut at " << cut;
            ++played;
        }
        EXPECT_GT(refused, 0) << song.name;
        EXPECT_GT(played, 0) << song.name;
    }
}

TEST(TrackerDecoder, RefusesWhatLibopenmptCannotLoad) {
    std::mt19937 random(44);
    const Bytes garbage[] = {
        "Extended Module: " + randomBytes(300, random),
        "IMPM" + randomBytes(200, random),
        with(with(randomBytes(1200, random), 950, "\x01"), 1080, "M.K."),
        Bytes(),
    };
    for (const Bytes& bytes : garbage) {
        MciError refusal = kMciOk;
        long frames = playFrames(bytes, refusal, 600);
        // Some garbage with a MOD signature loads; it must still end.
        if (frames >= 0)
            EXPECT_LT(frames, 600 * 48000) << bytes.substr(0, 17);
        else
            EXPECT_EQ(refusal, kMciBadFormat) << bytes.substr(0, 17);
    }
}

using testing_support::CountingSource;

// libopenmpt's XM loader walks whatever follows the module 4 bytes at a
// time; the file is still read in large pieces, not once for each.
TEST(TrackerDecoder, ReadsTheFileInLargePieces) {
    constexpr std::size_t kTrailing = 4 << 20;
    CountingSource source(xmSong().bytes + Bytes(kTrailing, '\0'));
    mm::Error error;
    auto decoder = mm::openTrackerDecoder(source, error);
    ASSERT_TRUE(decoder) << error.reason;
    EXPECT_LT(source.reads, 200) << "for " << kTrailing << " trailing bytes";
}

}  // namespace
