// Recognising files by content: every kind's signatures through the layer's
// own table, the traps between kinds, the tie rule, and the one ID3v2
// skipper the recognisers and decoders share.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mm/decode/common/id3v2.h"
#include "mm/decode/recognition.h"
#include "tests/fixtures/adlib.h"
#include "tests/fixtures/bytes.h"
#include "tests/fixtures/chip.h"
#include "tests/fixtures/gamemidi.h"
#include "tests/fixtures/sid.h"
#include "tests/fixtures/tracker.h"
#include "tests/support/run_program.h"
#include "tests/support/sound_file.h"

namespace mm {
namespace {

using Bytes = std::string;
using testing_support::readSoundFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

const char* const kVelto = VELTO_PROGRAM;

// The kind `rows` make of `bytes`; "" when refused, with the reason in `why`.
std::string recognisedKind(const Bytes& bytes, std::span<const DecoderRow> rows = decoderRows(),
                           std::string* why = nullptr) {
    MemorySource source(bytes.data(), bytes.size());
    Error error;
    const DecoderRow* row = recogniseFile(rows, source, error);
    EXPECT_EQ(source.tell(), 0);
    if (row != nullptr) return row->kind;
    EXPECT_EQ(error.code, kMciUnsupportedContent);
    if (why != nullptr) *why = error.reason;
    return "";
}

using fixtures::be32;
using fixtures::le16;
using fixtures::le32;

// `bytes` with `text` written over it at `offset`, grown to fit.
Bytes with(Bytes bytes, std::size_t offset, const Bytes& text) {
    if (bytes.size() < offset + text.size()) bytes.resize(offset + text.size(), '\0');
    return bytes.replace(offset, text.size(), text);
}

// An ID3v2.3 tag holding `size` bytes after its header.
Bytes id3Tag(std::uint32_t size) {
    Bytes tag("ID3\x03\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((size >> shift) & 0x7F);
    return tag + Bytes(size, 'x');
}

// The first page of an Ogg stream holding one packet, `packet`.
Bytes oggFirstPage(const Bytes& packet) {
    Bytes page("OggS\0\x02", 6);
    page += Bytes(20, '\0');  // granule, serial, sequence, checksum
    page += '\x01';
    page += static_cast<char>(packet.size());
    return page + packet;
}

// An 8-bit mono WAV at 4100 Hz: its byte rate, 0x1004, puts 16 at byte 29,
// where an S3M has its file type; `samples` start at byte 44, where an S3M
// has "SCRM".
Bytes wave8BitMono4100(const Bytes& samples) {
    return "RIFF" + le32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVEfmt " + le32(16) +
           Bytes("\x01\0\x01\0", 4) + le32(4100) + le32(4100) + Bytes("\x01\0\x08\0", 4) + "data" +
           le32(static_cast<std::uint32_t>(samples.size())) + samples;
}

// Four MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz, 417 bytes each.
Bytes mpegFrames() {
    Bytes frames;
    for (int i = 0; i < 4; ++i) frames += Bytes("\xFF\xFB\x90\x00", 4) + Bytes(413, '\0');
    return frames;
}

// A Speex header packet of `mode` and `channels`, version 1, 80 bytes.
Bytes speexHeader(std::uint32_t mode, std::uint32_t channels) {
    return "Speex   1.2.1" + Bytes(15, '\0') + le32(1) + le32(80) + le32(16000) + le32(mode) + le32(4) +
           le32(channels) + le32(0xFFFFFFFF) + le32(320) + le32(0) + le32(1) + le32(0) + Bytes(8, '\0');
}

// A WavPack block header of stream `version` and 100 bytes, then the body.
Bytes wavpackBlock(std::uint16_t version) {
    return "wvpk" + le32(100) + Bytes{static_cast<char>(version & 0xFF), static_cast<char>(version >> 8)} +
           Bytes(2, '\0') + le32(1000) + le32(0) + le32(1000) + le32(0x1004) + le32(0) + Bytes(100 - 24, '\0');
}

// `count` frames of `size` bytes, each starting with `header`.
Bytes frames(const Bytes& header, std::size_t size, int count = 4) {
    Bytes all;
    for (int i = 0; i < count; ++i) all += header + Bytes(size - header.size(), '\0');
    return all;
}

// An MP4 file's ftyp box and whatever boxes follow.
Bytes mp4(const Bytes& boxes) { return be32(20) + "ftypM4A " + be32(0) + "isom" + boxes; }

// An EBML header naming its document type.
Bytes ebml(const Bytes& docType) {
    Bytes body = Bytes("\x42\x86\x81\x01\x42\x82", 6) + static_cast<char>(0x80 | docType.size()) + docType;
    return Bytes("\x1A\x45\xDF\xA3", 4) + static_cast<char>(0x80 | body.size()) + body;
}

TEST(Recognise, EveryKindByItsSignatureAndTheTrapsBetweenKinds) {
    const Bytes streamInfo = Bytes("fLaC\x80\0\0\x22", 8) + Bytes(34, '\0');
    const Bytes wave64 = Bytes("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16) + Bytes(8, '\0') +
                         Bytes("wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
    const Bytes modHeader = with(Bytes(1084, '\0'), 950, "\x01");
    std::mt19937 random(44);
    Bytes noise(8192, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    struct Case {
        Bytes bytes;
        std::string kind;
        const char* what;
    };
    const Case cases[] = {
        {wave8BitMono4100(Bytes(100, '\x80')), "wave audio", "RIFF WAVE"},
        {Bytes("RIFX\0\0\0\0WAVE", 12), "wave audio", "RIFX"},
        {Bytes("RF64\xff\xff\xff\xffWAVE", 12), "wave audio", "RF64"},
        {wave64, "wave audio", "Wave64"},
        {Bytes("FORM\0\0\0\0AIFC", 12), "AIFF", "AIFF-C"},
        {".snd" + be32(24) + be32(0) + be32(3) + be32(8000) + be32(1), "Sun AU", "AU"},
        {".snd" + be32(24) + be32(0) + be32(28) + be32(8000) + be32(1), "", "AU of no encoding"},
        {Bytes("caff\0\x01\0\0desc", 12), "CAF", "CAF"},
        {Bytes("FORM\0\0\0\0008SVXVHDR", 16), "8SVX", "8SVX"},
        {streamInfo, "FLAC", "FLAC"},
        {id3Tag(300) + streamInfo, "FLAC", "FLAC behind a tag"},
        {oggFirstPage("\x7F"
                      "FLAC\x01\0" +
                      Bytes(45, '\0')),
         "Ogg FLAC", "Ogg FLAC"},
        {oggFirstPage("\x01vorbis" + Bytes(23, '\0')), "Ogg Vorbis", "Ogg Vorbis"},
        {oggFirstPage("OpusHead\x01\x02" + Bytes(9, '\0')), "Ogg Opus", "Ogg Opus"},
        {Bytes("Creative Voice File\x1a\x1a\0", 22), "Creative voice", "VOC"},
        {Bytes("MThd\0\0\0\x06", 8), "MIDI sequence", "MIDI"},
        {Bytes("RIFF\0\0\0\0RMIDdata", 16), "MIDI sequence", "RMID"},
        {mpegFrames(), "MPEG audio", "MP3"},
        {id3Tag(5000) + mpegFrames(), "MPEG audio", "MP3 behind a tag"},
        {with(noise, 0, "Extended Module: "), "tracker module", "XM"},
        {with(noise, 0, "IMPM"), "tracker module", "IT"},
        {with(with(noise, 29, "\x10"), 44, "SCRM"), "tracker module", "S3M"},
        {with(modHeader, 1080, "M.K."), "tracker module", "MOD"},
        {tracker_fixtures::fifteenSampleMod().bytes, "tracker module", "15-sample MOD, by libopenmpt's probe"},
        {adlib_fixtures::cmfSong({}), "Creative music", "CMF"},
        {adlib_fixtures::dro2(adlib_fixtures::droSong()), "DOSBox OPL capture", "DRO"},
        {adlib_fixtures::radLoopingSong(), "Reality AdLib Tracker song", "RAD"},
        {adlib_fixtures::raw(adlib_fixtures::droSong()), "RdosPlay OPL capture", "RAW"},
        {adlib_fixtures::xsmSong(), "eXtra Simple Music song", "XSM"},
        {chip_fixtures::vgmSong(), "VGM chip music", "VGM"},
        {chip_fixtures::gzip(chip_fixtures::vgmSong()), "VGM chip music", "VGZ"},
        {chip_fixtures::nsfTone(), "NES sound format", "NSF"},
        {chip_fixtures::gzip(noise), "", "a gzip file of something else"},
        {wavpackBlock(0x410), "WavPack", "WavPack"},
        {id3Tag(700) + wavpackBlock(0x402), "WavPack", "WavPack behind a tag"},
        {Bytes("MPCKSH\x0e") + Bytes(11, '\x01'), "Musepack", "Musepack SV8"},
        {id3Tag(20) + Bytes("MPCKSH\x0e") + Bytes(11, '\x01'), "Musepack", "Musepack SV8 behind a tag"},
        {Bytes("MP+\x17") + Bytes(24, '\x01'), "Musepack", "Musepack SV7.1"},
        {oggFirstPage(speexHeader(1, 2)), "Ogg Speex", "Ogg Speex"},
        {mp4(be32(8) + "free" + be32(8 + 1668) + "mdat" + mpegFrames()), "MP4/QuickTime", "MP4 holding MP3"},
        {ebml("matroska") + Bytes(100, '\0'), "Matroska/WebM", "Matroska"},
        {ebml("webm") + Bytes(100, '\0'), "Matroska/WebM", "WebM"},
        {Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) + le32(100) + le32(0) + le32(3) +
             Bytes("\x01\x02", 2) + Bytes(100, '\0'),
         "ASF", "ASF"},
        {"TTA1" + le16(1) + le16(2) + le16(16) + le32(44100) + le32(44100) + le32(0), "TTA", "TTA"},
        {id3Tag(300) + "TTA1" + le16(1) + le16(2) + le16(16) + le32(44100) + le32(44100) + le32(0), "TTA",
         "TTA behind a tag"},
        {frames(Bytes("\xFF\xF1\x50\x80\x19\x1F\xFC", 7), 200), "ADTS AAC", "ADTS"},
        {frames(Bytes("\x0B\x77\0\0\x08\x40", 6), 256), "AC-3", "AC-3, 48 kHz, 64 kbit/s"},
        {frames(Bytes("\x0B\x77\x00\x7F\x00\x80", 6), 256), "E-AC-3", "E-AC-3"},
        {frames("\x7F\xFE\x80\x01" + be32(0x80000000 | 1023 << 4), 1024), "DTS", "DTS"},
        {frames("\xD0", 33, 10), "GSM 06.10", "GSM 06.10"},
        {Bytes("RIFF\0\0\0\0AVI ", 12), "a kind libavformat knows", "AVI, by libavformat's probe"},
        {gamemidi_fixtures::musSong(), "Doom music (MUS)", "MUS"},
        {gamemidi_fixtures::xmiSong(), "Miles extended MIDI (XMI)", "XMI"},
        {gamemidi_fixtures::xmiSequence(gamemidi_fixtures::xmiEndOfTrack()), "Miles extended MIDI (XMI)",
         "XMI of one sequence, without its directory"},
        {gamemidi_fixtures::hmpSong(), "HMI MIDI (HMP)", "HMP"},
        {gamemidi_fixtures::hmiSong(), "HMI song (HMI)", "HMI"},
        {sid_fixtures::scaleTune(sid_fixtures::Clock::kPal), "SID tune", "PSID"},
        {sid_fixtures::rsidTune(false), "SID tune", "RSID"},
        // Traps between kinds.
        {"abcdftyp is a word in this text, and nothing of a box follows it.", "", "text with ftyp at 4"},
        {mp4("this text follows an ftyp box"), "", "ftyp, then text"},
        {ebml("matrosky") + Bytes(100, '\0'), "", "EBML of another document type"},
        {Bytes("\x1A\x45\xDF\xA3", 4) + "EBML magic, then text", "", "EBML magic, then text"},
        {frames(Bytes("\x0B\x77\0\0\x08\x40", 6), 256, 1) + Bytes(300, '\0'), "", "one AC-3 frame, then zeros"},
        {frames("\xD0", 33, 10) + "x", "", "GSM frames and a byte more"},
        {frames("\xD0", 33, 3), "", "too few GSM frames"},
        {noise, "", "random bytes"},
        {"", "", "empty"},
        {"ID3", "", "ID3 text"},
        {id3Tag(40), "", "a tag and nothing after it"},
        {"fLaC", "", "fLaC alone"},
        {"OggS", "", "OggS alone"},
        {oggFirstPage("\x80theora" + Bytes(34, '\0')), "", "an Ogg stream of another codec"},
        {Bytes("RIFF\0\0\0\0ABCD", 12), "", "RIFF of another form"},
        {"Creative Voice File", "", "VOC without its 0x1A"},
        {"wvpk", "", "wvpk alone"},
        {"MPCK", "", "MPCK alone"},
        {Bytes("MPCKSH\x8e\x01") + Bytes(11, '\x01'), "", "Musepack SV8 of a huge stream header"},
        {Bytes("MP+\x06") + Bytes(24, '\x01'), "", "Musepack SV6"},
        {oggFirstPage(speexHeader(3, 1)), "", "Ogg Speex of no such mode"},
        {oggFirstPage(speexHeader(0, 3)), "", "Ogg Speex of three channels"},
        {oggFirstPage(speexHeader(0, 1).substr(0, 60)), "", "Ogg Speex header cut short"},
        {wavpackBlock(0x401), "", "WavPack of a version before 4.2"},
        {with(wavpackBlock(0x407), 4, le32(25)), "", "WavPack block of an odd size"},
        {with(wavpackBlock(0x407), 4, le32(1u << 20)), "", "WavPack block of 1 MiB"},
        {with(gamemidi_fixtures::musSong(), 8, "\xC8"), "", "MUS of 200 channels"},
        {Bytes("FORM\0\0\0\x10XDIRCAT ", 16), "", "XMI directory without its INFO"},
        {Bytes("FORM\0\0\0\x10XMIDFORM", 16), "", "XMI sequence of no known chunk"},
        {with(gamemidi_fixtures::hmpSong(), 0x30, le32(0)), "", "HMP of no track"},
        {with(gamemidi_fixtures::hmiSong(), 0xE4, le32(0)), "", "HMI of no track"},
        {with(noise, 0, "PSID"), "", "PSID then noise"},
        // A signature at byte 0 outscores one inside the file: a WAV whose
        // samples spell an S3M's, a WAV or MIDI file with a MOD's at 1080.
        {wave8BitMono4100("SCRM" + Bytes(4096, '\x80')), "wave audio", "WAV spelling SCRM at 44"},
        {with(with(wave8BitMono4100(Bytes(1100, '\x80')), 950, "\x01"), 1080, "M.K."), "wave audio",
         "WAV spelling M.K. at 1080"},
        {with(with(Bytes("MThd\0\0\0\x06", 8) + Bytes(1100, '\0'), 950, "\x01"), 1080, "M.K."), "MIDI sequence",
         "MIDI with M.K. at 1080"},
        // A signature inside the file outscores frame syncs.
        {with(with(mpegFrames(), 29, "\x10"), 44, "SCRM"), "tracker module", "frames spelling SCRM"},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.bytes), c.kind) << c.what;
}

// Two kinds at the same top score are refused, whatever order the rows are
// in, and the reason names both; rows of one kind never tie.
int alwaysSignature(const ProbeInput&) { return kScoreSignature; }
int alwaysInside(const ProbeInput&) { return kScoreSignatureInside; }

TEST(Recognise, ATieBetweenKindsIsRefusedWithAReasonNamingBoth) {
    const DecoderRow a{"kind A", "velto-a", alwaysSignature};
    const DecoderRow a2{"kind A", "velto-a", alwaysSignature};
    const DecoderRow b{"kind B", "velto-b", alwaysSignature};
    const DecoderRow weakB{"kind B", "velto-b", alwaysInside};
    struct Case {
        std::vector<DecoderRow> rows;
        std::string kind;
    };
    const Case cases[] = {
        {{a, b}, ""}, {{b, a}, ""}, {{a, a2}, "kind A"}, {{weakB, a}, "kind A"}, {{a, weakB}, "kind A"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(recognisedKind("any bytes", c.rows, &why), c.kind) << c.rows.front().kind;
        if (c.kind.empty()) {
            EXPECT_NE(why.find("kind A"), std::string::npos) << why;
            EXPECT_NE(why.find("kind B"), std::string::npos) << why;
        }
    }
}

// The file that was once taken for an S3M plays as the WAV it is, all of
// its 4100 frames.
TEST(Recognise, AWaveSpellingAnS3mSignaturePlaysAsWave) {
    TempDir dir;
    Bytes samples = "SCRM";
    for (int i = 4; i < 4100; ++i) samples += static_cast<char>(0x80 + (i % 64) - 32);
    writeFile(dir.file("scrm.wav"), wave8BitMono4100(samples));
    std::string output = dir.file("out.wav");
    auto result = runProgram(kVelto, {dir.file("scrm.wav")}, {"VELTO_OUTPUT=wav:" + output, "VELTO_TRACE=1"});
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_NE(result.standardError.find("wave audio"), std::string::npos) << result.standardError;
    std::vector<float> played;
    SF_INFO info{};
    ASSERT_TRUE(readSoundFile(output, played, info));
    EXPECT_EQ(info.frames, 4100);
    EXPECT_EQ(info.samplerate, 4100);
    EXPECT_EQ(readSoundFile(dir.file("scrm.wav")), played);
}

// A row naming a module the build does not make would refuse its kind only
// when a file of it is played.
TEST(Recognise, EveryRowNamesAModuleTheBuildMakes) {
    const std::string program = kVelto;
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    for (const DecoderRow& row : decoderRows())
        EXPECT_EQ(access((folder + row.module + ".so").c_str(), R_OK), 0) << row.kind << ": " << row.module;
}

// One skipper for recognisers and decoders alike.
TEST(Recognise, SkipsId3TagsOfAnyLength) {
    // A tag header: "ID3", version, flags, and a size in four 7-bit bytes.
    auto tag = [](int version, int flags, std::uint32_t size) {
        std::string header = "ID3";
        header += static_cast<char>(version);
        header += '\0';
        header += static_cast<char>(flags);
        for (int shift = 21; shift >= 0; shift -= 7) header += static_cast<char>((size >> shift) & 0x7F);
        return header + std::string(size + ((flags & 0x10) && version == 4 ? 10 : 0), 'x');
    };
    struct Case {
        std::string bytes;
        std::int64_t end;
    };
    std::string big = tag(3, 0, 300000);
    const Case cases[] = {
        {"fLaC", 0},
        {tag(3, 0, 0) + "fLaC", 10},
        {big + "fLaC", 300010},                                         // past the first 4096 bytes
        {tag(4, 0x10, 20) + tag(2, 0, 5) + "x", 40 + 15},               // a footer, then a second tag
        {std::string("ID3\x03\0\0\x80\0\0\0", 10), 0},                  // a size byte with its top bit: no tag
        {tag(3, 0, 2) + std::string("ID3\x03\0\0\0\0\x81\0", 10), 12},  // nor after a tag
        {std::string("ID3\x05\0\0\0\0\0\0", 10), 0},                    // no such version
        {std::string("ID3\x03\xFF\0\0\0\0\0", 10), 0},                  // no such revision
        {std::string("ID3\x03\0\0\0\0", 9), 0},                         // a header cut short
    };
    for (const Case& c : cases) {
        MemorySource source(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(skipId3v2Tags(source, 0), c.end) << c.bytes.size();
    }
}

}  // namespace
}  // namespace mm
