// File I/O handles and the output setting (recognising files: recognise_test.cpp).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <set>
#include <string>

#include "mm/multimedia.h"
#include "mm/output/select.h"
#include "tests/support/run_program.h"

namespace mm {
namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Regular files open, even an empty one. Missing paths, directories, fifos, sockets, devices and
// the empty path are all refused, and the fifo's open must not wait for a writer.
TEST(Mmio, OpensOnlyRegularFilesAndNeverBlocks) {
    TempDir dir;
    writeFile(dir.file("plain.wav"), "RIFF");
    writeFile(dir.file("empty"), "");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir.file("sock");
    // sun_path has a fixed size. The path must be shorter so that the zero-initialised address
    // keeps its terminating NUL after the copy.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding creates the socket's file in the directory, which the case for socketPath then tries
    // to open.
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
            // A handle that opened must close with 0.
            EXPECT_EQ(mmioClose(handle, 0), 0);
        }
    }
    close(sock);
}

TEST(Mmio, RefusesWhatItDoesNotOffer) {
    TempDir dir;
    writeFile(dir.file("a.wav"), "RIFF");
    // Only read access is offered; a mode with any other bit set is refused.
    EXPECT_EQ(mmioOpen(dir.file("a.wav").c_str(), nullptr, 2), nullptr);  // write access
    EXPECT_EQ(mmioOpen(dir.file("a.wav").c_str(), nullptr, kMmioRead | 1), nullptr);
    EXPECT_EQ(mmioOpen(nullptr, nullptr, kMmioRead), nullptr);
    EXPECT_EQ(mmioClose(nullptr, 0), kMmioCloseFailed);
    MmioHandle handle = mmioOpen(dir.file("a.wav").c_str(), nullptr, kMmioRead);
    ASSERT_NE(handle, nullptr);
    // A close with nonzero flags fails and leaves the handle open, which is why the following
    // close with 0 still succeeds.
    EXPECT_EQ(mmioClose(handle, 1), kMmioCloseFailed);
    EXPECT_EQ(mmioClose(handle, 0), 0);
}

TEST(OutputSetting, NamesTheBackendsToTry) {
    struct Case {
        const char* setting;
        bool valid;
        std::vector<std::string> backends;
        std::string argument;
    };
    // Unset, empty and "auto" all mean trying pulse, then alsa. After the first colon comes the
    // argument, which may itself hold colons and blanks. wav needs an argument, pulse takes none,
    // and names are case-sensitive.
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
        // Only the first choice's argument is compared.
        EXPECT_EQ(choices.front().argument, c.argument);
    }
}

TEST(ErrorText, EveryCodeHasItsOwnText) {
    std::set<std::string> seen;
    // This walks every integer from kMciOk to kMciOutOfMemory, so every value in that range must
    // have its own text.
    for (MciError code = kMciOk; code <= kMciOutOfMemory; ++code) {
        std::string text = mciErrorText(code);
        EXPECT_TRUE(seen.insert(text).second) << code << " " << text;
    }
    // A value outside the codes falls back to one shared text.
    EXPECT_STREQ(mciErrorText(9999), "unknown error code");
}

}  // namespace
}  // namespace mm
