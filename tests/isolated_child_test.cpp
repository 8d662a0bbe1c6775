// The child process a crash-prone library runs in: what it sends arrives in
// order, and however it ends (returning, crashing, aborting, spinning), the
// parent learns how, with nothing printed on the parent's streams.
#include "mm/decode/common/isolated_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using mm::ChildSender;

// Under the address sanitizer its own handler takes the fault, reports it
// and exits.
#ifdef VELTO_UNDER_SANITIZER
constexpr char kSegmentationFault[] = "exit status 1";
#else
constexpr char kSegmentationFault[] = "killed by signal 11";
#endif
using mm::IsolatedChild;

bool sendText(ChildSender& parent, std::uint32_t type, const std::string& text) {
    return parent.send(type, text.data(), text.size());
}

// Writes to the standard streams the child was given, as a library might.
void printNoise() {
    ssize_t ignored = write(1, "noise on 1\n", 11);
    ignored = write(2, "noise on 2\n", 11);
    (void)ignored;
}

// Writes `bytes` on the child's pipe past its sender, as a broken child
// might: the pipe is the only file the child holds beside its standard
// streams.
int writeOnPipe(const std::string& bytes) {
    for (int fd = 3; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) >= 0) return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 9;
    return 9;
}

struct Outcome {
    std::vector<std::string> records;
    std::string failure;
};

Outcome runToEnd(const IsolatedChild::Work& work) {
    Outcome outcome;
    mm::Error error;
    std::unique_ptr<IsolatedChild> child = IsolatedChild::start(work, error);
    EXPECT_TRUE(child) << error.reason;
    if (!child) return outcome;
    std::uint32_t type = 0;
    std::vector<unsigned char> payload;
    while (child->next(type, payload))
        outcome.records.push_back(std::to_string(type) + ":" + std::string(payload.begin(), payload.end()));
    outcome.failure = child->failure();
    return outcome;
}

// Runs `body` with the test's own standard output and error led into a
// file, and returns what was written there.
template <typename Body>
std::string capturingOurStreams(Body body) {
    testing_support::TempDir dir;
    std::fflush(nullptr);
    const int savedOut = dup(1), savedError = dup(2);
    const int capture = open(dir.file("streams").c_str(), O_CREAT | O_RDWR, 0600);
    dup2(capture, 1);
    dup2(capture, 2);
    body();
    std::fflush(nullptr);
    dup2(savedOut, 1);
    dup2(savedError, 2);
    close(savedOut);
    close(savedError);
    std::string written(4096, '\0');
    written.resize(static_cast<std::size_t>(std::max<ssize_t>(0, pread(capture, written.data(), written.size(), 0))));
    close(capture);
    return written;
}

TEST(IsolatedChild, ReportsHowTheChildEnded) {
    struct Case {
        const char* what;
        IsolatedChild::Work work;
        std::vector<std::string> records;
        std::string failure;
    };
    const Case cases[] = {
        {"returns after its records",
         [](ChildSender& parent) { return sendText(parent, 1, "one") && sendText(parent, 2, "") ? 0 : 9; },
         {"1:one", "2:"},
         ""},
        {"returns a failure", [](ChildSender&) { return 3; }, {}, "exit status 3"},
        {"crashes after a record",
         [](ChildSender& parent) {
             sendText(parent, 1, "before");
             printNoise();
             std::raise(SIGSEGV);
             return 0;
         },
         {"1:before"},
         kSegmentationFault},
        {"fails an assertion",
         [](ChildSender&) {
             printNoise();
             std::abort();
             return 0;
         },
         {},
         "killed by signal 6"},
        {"sends a record cut short",
         [](ChildSender&) { return writeOnPipe(std::string("\x01\0\0\0\x10\0\0\0ab", 10)); },
         {},
         "it sent a record cut short"},
        {"sends a record larger than any it may",
         [](ChildSender&) { return writeOnPipe(std::string("\x01\0\0\0\0\0\x20\0", 8)); },
         {},
         "it sent a record larger than any it sends"},
        {"spins past its processor time",
         [](ChildSender&) {
             ChildSender::allowProcessorTime(0.2);
             volatile unsigned spin = 0;
             for (;;) spin = spin + 1;
             return 0;
         },
         {},
         "out of the processor time it was allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome;
        const std::string printed = capturingOurStreams([&] { outcome = runToEnd(c.work); });
        EXPECT_EQ(printed, "");
        EXPECT_EQ(outcome.records, c.records);
        EXPECT_EQ(outcome.failure.substr(0, c.failure.size()), c.failure) << outcome.failure;
        EXPECT_EQ(outcome.failure.empty(), c.failure.empty()) << outcome.failure;
    }
}

// A parent that stops reading ends its child: without that, the child
// would wait on the full pipe for ever and the destructor with it.
TEST(IsolatedChild, EndsAChildThatIsNoLongerRead) {
    mm::Error error;
    std::unique_ptr<IsolatedChild> child = IsolatedChild::start(
        [](ChildSender& parent) {
            const std::string block(4096, 'x');
            while (parent.send(1, block.data(), block.size())) {
            }
            return 0;
        },
        error);
    ASSERT_TRUE(child) << error.reason;
    std::uint32_t type = 0;
    std::vector<unsigned char> payload;
    ASSERT_TRUE(child->next(type, payload));
    EXPECT_EQ(payload.size(), 4096u);
    child.reset();
}

// Started without standard streams (as from a service manager), the pipe's
// ends take their numbers; the child must still reach its parent.
TEST(IsolatedChild, WorksWithoutStandardStreams) {
    const int savedIn = dup(0), savedOut = dup(1);
    close(0);
    close(1);
    Outcome outcome = runToEnd([](ChildSender& parent) { return sendText(parent, 7, "reached") ? 0 : 9; });
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    EXPECT_EQ(outcome.records, std::vector<std::string>{"7:reached"});
    EXPECT_EQ(outcome.failure, "");
}

}  // namespace
