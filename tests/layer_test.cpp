// File I/O handles, recognising files by content, and the output setting.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>

#include "mm/multimedia.h"
#include "mm/output/select.h"
#include "tests/fixtures/recognise.h"
#include "tests/support/run_program.h"

namespace mm {
namespace {

using fixtures::recognisedKind;
using testing_support::TempDir;
using testing_support::writeFile;

TEST(Mmio, OpensOnlyRegularFilesAndNeverBlocks) {
    TempDir dir;
    writeFile(dir.file("plain.wav"), "RIFF");
    writeFile(dir.file("empty"), "");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir.file("sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {dir.file("plain.wav"), true}, {dir.file("empty"), true}, {dir.file("missing.wav"), false},
        {dir.path(), false},           {dir.file("fifo"), false}, {socketPath, false},
        {"/dev/null", false},          {"/dev/zero", false},      {"", false},
    };
    for (const Case& c : cases) {
        MmioHandle handle = mmioOpen(c.path.c_str(), nullptr, kMmioRead);
        EXPECT_EQ(handle != nullptr, c.opens) << c.path;
        if (handle != nullptr) {
            EXPECT_EQ(mmioClose(handle, 0), 0);
        }
    }
    close(sock);
}

TEST(Mmio, RefusesWhatItDoesNotOffer) {
    TempDir dir;
    writeFile(dir.file("a.wav"), "RIFF");
    EXPECT_EQ(mmioOpen(dir.file("a.wav").c_str(), nullptr, 2), nullptr);  // write access
    EXPECT_EQ(mmioOpen(dir.file("a.wav").c_str(), nullptr, kMmioRead | 1), nullptr);
    EXPECT_EQ(mmioOpen(nullptr, nullptr, kMmioRead), nullptr);
    EXPECT_EQ(mmioClose(nullptr, 0), kMmioCloseFailed);
    MmioHandle handle = mmioOpen(dir.file("a.wav").c_str(), nullptr, kMmioRead);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(mmioClose(handle, 1), kMmioCloseFailed);
    EXPECT_EQ(mmioClose(handle, 0), 0);
}

TEST(Recognise, ContentDecidesTheKind) {
    struct Case {
        std::string head;
        std::string kind;
    };
    const std::string wave64 = std::string("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16) +
                               std::string(8, '\0') +
                               std::string("wave\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
    const Case cases[] = {
        {std::string("RIFF\0\0\0\0WAVEfmt ", 16), "wave audio"},
        {std::string("RIFX\0\0\0\0WAVE", 12), "wave audio"},
        {std::string("RF64\xff\xff\xff\xffWAVE", 12), "wave audio"},
        {wave64, "wave audio"},
        {"Creative Voice File\x1a\x1a", "Creative voice"},
        {std::string("MThd\0\0\0\x06", 8), "MIDI sequence"},
        {std::string("RIFF\0\0\0\0RMIDdata", 16), "MIDI sequence"},
        {std::string("RIFF\0\0\0\0AVI ", 12), ""},
        {"Creative Voice File", ""},  // no 0x1A
        {"RIFF", ""},
        {"", ""},
        {"ID3\x03\x00", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(recognisedKind(c.head), c.kind) << c.head.substr(0, 4);
}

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
        {big + "fLaC", 300010},                            // past the first 4096 bytes
        {tag(4, 0x10, 20) + tag(2, 0, 5) + "x", 40 + 15},  // a footer, then a second tag
        {std::string("ID3\x03\0\0\x80\0\0\0", 10), 0},     // a size byte with its top bit: no tag
        {std::string("ID3\x05\0\0\0\0\0\0", 10), 0},       // no such version
    };
    for (const Case& c : cases) {
        MemorySource source(c.bytes.data(), c.bytes.size());
        std::size_t headSize = std::min(c.bytes.size(), kProbeHeadBytes);
        ProbeInput input{reinterpret_cast<const unsigned char*>(c.bytes.data()), headSize, source};
        EXPECT_EQ(skipId3v2Tags(input, 0), c.end) << c.bytes.size();
    }
}

TEST(OutputSetting, NamesTheBackendsToTry) {
    struct Case {
        const char* setting;
        bool valid;
        std::vector<std::string> backends;
        std::string argument;
    };
    const Case cases[] = {
        {nullptr, true, {"pulse", "alsa"}, ""},
        {"", true, {"pulse", "alsa"}, ""},
        {"auto", true, {"pulse", "alsa"}, ""},
        {"pulse", true, {"pulse"}, ""},
        {"alsa", true, {"alsa"}, ""},
        {"alsa:hw:0,0", true, {"alsa"}, "hw:0,0"},
        {"wav:/some dir/out:1.wav", true, {"wav"}, "/some dir/out:1.wav"},
        {"null", true, {"null"}, ""},
        {"null:fail-drain", true, {"null"}, "fail-drain"},
        {"wav", false, {}, ""},
        {"wav:", false, {}, ""},
        {"pulse:x", false, {}, ""},
        {"jack", false, {}, ""},
        {"Pulse", false, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<OutputChoice> choices;
        Error error;
        bool valid = parseOutputSetting(c.setting, choices, error);
        EXPECT_EQ(valid, c.valid) << (c.setting ? c.setting : "(unset)");
        if (!valid) {
            EXPECT_EQ(error.code, kMciNoAudioOutput);
            continue;
        }
        std::vector<std::string> names;
        for (const auto& choice : choices) names.push_back(choice.backend);
        EXPECT_EQ(names, c.backends);
        EXPECT_EQ(choices.front().argument, c.argument);
    }
}

TEST(ErrorText, EveryCodeHasItsOwnText) {
    std::set<std::string> seen;
    for (MciError code = kMciOk; code <= kMciOutOfMemory; ++code) {
        std::string text = mciErrorText(code);
        EXPECT_TRUE(seen.insert(text).second) << code << " " << text;
    }
    EXPECT_STREQ(mciErrorText(9999), "unknown error code");
}

}  // namespace
}  // namespace mm
