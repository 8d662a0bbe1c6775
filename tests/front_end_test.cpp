// The front end through the real program, linked against a recording fake of
// the multimedia layer (tests/support/fake_layer.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testing_support::readFile;
using testing_support::runProgram;
using testing_support::StdoutMode;
using testing_support::TempDir;

namespace {

// The path of the program under test, the build linked against the recording fake; the macro is
// fixed when this file is compiled.
const std::string kProgram = VELTO_FAKE_PROGRAM;

// One run's outcome: the program's result, plus each call the fake logged, one entry per line of
// its log.
struct FakeRun {
    testing_support::ProgramResult result;
    std::vector<std::string> calls;
};

// Each run gets a fresh temporary directory whose "calls" file is passed to the fake through
// VELTO_FAKE_LOG. VELTO_FAKE_PRESENT is "1" or "0" to choose whether the fake reports the file as
// there. The log is read only after the program has ended.
FakeRun run(const std::vector<std::string>& arguments, bool present, StdoutMode mode = StdoutMode::Capture) {
    TempDir dir;
    std::string log = dir.file("calls");
    FakeRun run;
    run.result =
        runProgram(kProgram, arguments,
                   {"VELTO_FAKE_LOG=" + log, std::string("VELTO_FAKE_PRESENT=") + (present ? "1" : "0")}, mode);
    std::string text = readFile(log);
    std::size_t start = 0;
    // Lines end in '\n', so a trailing newline adds no empty entry: "a\nb\n" gives {"a", "b"}.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        run.calls.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return run;
}

// The exact bytes the program must print. There are six bare CRLF lines first, then each entry
// indented by its count of blanks and ended by CRLF. That makes 6 + 20 = 26 line ends, the count
// IsCentredAndNarrow checks.
std::string banner() {
    struct Line {
        int blanks;
        const char* text;
    };
    const Line lines[] = {
        {12, "Visit Dovra's OS/2 Brindlecot"},
        {4, "The premier INDEPENDENT OS/2 interest group!"},
        {0, ""},
        {17, "Brought to you by:"},
        {0, ""},
        {4, "Orla Benning, Tavi Kessel, and Ronan Dufrayne"},
        {0, ""},
        {14, "OS/2 Brindlecot SYSOPS"},
        {0, ""},
        {19, "Assistant Sysops:"},
        {7, "Mira Castellane - Joss Pemberly - Ilka Vorn"},
        {15, "Dag Halloran - Nell Ostrow"},
        {0, ""},
        {6, "For signup information call: (614) 555-0147"},
        {0, ""},
        {14, "VELTO v1.00 by Wren Halvik"},
        {0, ""},
        {17, "Usage: VELTO FILENAME"},
        {5, "FILENAME may be any valid WAV,VOC or MID file"},
        {0, ""},
    };
    std::string text = "\r\n\r\n\r\n\r\n\r\n\r\n";
    for (const Line& line : lines) text += std::string(static_cast<std::size_t>(line.blanks), ' ') + line.text + "\r\n";
    return text;
}

// The message opens with a CRLF and puts the name between two fixed blanks, so an empty name
// leaves two blanks side by side.
std::string notFound(const std::string& name) { return "\r\nThe file " + name + " was not found.\r\n"; }

// The single call the program makes before deciding whether the file exists.
std::string probeCall(const std::string& name) { return "mmioOpen name=" + name + " info=null flags=4"; }

// The expected order is the probe open, closing the probe's handle, then open, play and close
// through the alias wav1, each with the same fixed tail.
std::vector<std::string> playCalls(const std::string& name) {
    const std::string tail = " return=null length=0 window=0 user=0";
    return {probeCall(name), "mmioClose handle=probe flags=0",
            "mciSendString command=open " + name + " alias wav1 wait" + tail,
            "mciSendString command=play wav1 wait" + tail, "mciSendString command=close wav1 wait" + tail};
}

// Zero, two or three arguments, with the fake either way, must print only the banner and exit 2.
// The layer must never be reached.
TEST(Banner, ShownForAnyArgumentCountButOneWithoutTouchingTheLayer) {
    const std::vector<std::vector<std::string>> commandLines = {{}, {"chime.wav", "second"}, {"a", "b", "c"}};
    for (const auto& arguments : commandLines) {
        for (bool present : {false, true}) {
            FakeRun r = run(arguments, present);
            EXPECT_EQ(r.result.standardOutput, banner()) << arguments.size() << " arguments";
            EXPECT_EQ(r.result.exitStatus, 2);
            // The streamed message is built only when the check fails, that is when calls is
            // non-empty, so front() has an element then.
            EXPECT_TRUE(r.calls.empty()) << r.calls.front();
            EXPECT_EQ(r.result.standardError, "");
        }
    }
}

TEST(Banner, IsCentredAndNarrow) {
    // Measured on what the program prints, not on this file's copy.
    std::string text = run({}, false).result.standardOutput;
    int lineEnds = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end - start);
        start = end + 2;
        ++lineEnds;
        std::size_t first = line.find_first_not_of(' ');
        // Blank lines are counted in lineEnds but have no middle to check.
        if (first == std::string::npos) continue;
        // Columns count from 1. For "Usage: VELTO FILENAME" after 17 blanks, first is 17 and size
        // is 38, so the middle is (18 + 38) / 2 = 28, inside 25.5 to 30.5.
        double middle = (static_cast<double>(first + 1) + static_cast<double>(line.size())) / 2;
        EXPECT_GE(middle, 25.5) << line;
        EXPECT_LE(middle, 30.5) << line;
        EXPECT_LE(line.size(), 50u) << line;
    }
    EXPECT_EQ(lineEnds, 26);
}

// Values passed to runProgram must replace the same names in the test's own environment.
// /usr/bin/env prints what the child really got. The variables are unset right after so later
// tests don't inherit them.
TEST(RunProgram, TheTestsSettingsWinOverTheCallersEnvironment) {
    setenv("VELTO_FAKE_PRESENT", "1", 1);
    setenv("VELTO_OUTPUT", "pulse", 1);
    auto r = runProgram("/usr/bin/env", {}, {"VELTO_FAKE_PRESENT=0", "VELTO_OUTPUT=null"});
    unsetenv("VELTO_FAKE_PRESENT");
    unsetenv("VELTO_OUTPUT");
    EXPECT_NE(r.standardOutput.find("VELTO_FAKE_PRESENT=0\n"), std::string::npos);
    EXPECT_NE(r.standardOutput.find("VELTO_OUTPUT=null\n"), std::string::npos);
    EXPECT_EQ(r.standardOutput.find("VELTO_FAKE_PRESENT=1"), std::string::npos);
    EXPECT_EQ(r.standardOutput.find("VELTO_OUTPUT=pulse"), std::string::npos);
}

TEST(NotFound, PrintsTheNameExactlyAndExitsOne) {
    const std::vector<std::string> names = {
        "x.wav",
        "",               // an empty pair of quotes: two blanks in the message
        "100%s%n%d.wav",  // never used as a format
        "with  two blanks .wav",
        "caf\xc3\xa9 \xff\xfe.voc",  // bytes that are no valid UTF-8 pass unchanged
        std::string(103, 'a'),       // long names, well inside the 131,103-byte name buffer
        std::string(104, 'b'),
        std::string(4096, 'c'),
        std::string(131071, 'd'),  // the longest single argument Linux passes: the buffer's limit
    };
    for (const std::string& name : names) {
        FakeRun r = run({name}, false);
        EXPECT_EQ(r.result.standardOutput, notFound(name)) << name.size();
        EXPECT_EQ(r.result.exitStatus, 1);
        // ASSERT leaves the loop at the first name with any other number of calls, so calls[0]
        // below always exists.
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0], probeCall(name));
    }
}

TEST(NotFound, NewlinesInTheNameBecomeLineEnds) {
    FakeRun r = run({"two\nlines"}, false);
    // A newline inside the name comes out as CRLF, like the message's own line ends.
    EXPECT_EQ(r.result.standardOutput, "\r\nThe file two\r\nlines was not found.\r\n");
}

// Names that look like command words or hold quotes and percent signs must reach the command
// strings byte for byte, with nothing printed and exit status 2.
TEST(Playback, ProbesThenSendsTheThreeCommandsAndExitsTwoSilently) {
    const std::vector<std::string> names = {
        "chime.wav",
        "my song.wav",
        "x alias wav1 wait",
        "\"quoted\" 100%.mid",
        std::string(106, 'e'),     // a long name, well inside the 131,103-byte name buffer
        std::string(131071, 'f'),  // the longest single argument Linux passes: the buffer's limit
    };
    for (const std::string& name : names) {
        FakeRun r = run({name}, true);
        EXPECT_EQ(r.result.standardOutput, "") << name.size();
        EXPECT_EQ(r.result.exitStatus, 2);
        EXPECT_EQ(r.calls, playCalls(name));
    }
}

TEST(StandardOutput, ClosedOrBrokenChangesNothing) {
    // With standard output closed or a broken pipe, the program must not die by a signal and must
    // keep its exit statuses: 2 for usage, 1 for a missing file.
    for (StdoutMode mode : {StdoutMode::Closed, StdoutMode::BrokenPipe}) {
        FakeRun usage = run({}, false, mode);
        EXPECT_EQ(usage.result.signal, 0);
        EXPECT_EQ(usage.result.exitStatus, 2);
        FakeRun missing = run({"gone.wav"}, false, mode);
        EXPECT_EQ(missing.result.signal, 0);
        EXPECT_EQ(missing.result.exitStatus, 1);
    }
}

}  // namespace
