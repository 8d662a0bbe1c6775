// Runs a program with exact argument bytes and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The General MIDI soundfont MIDI files are rendered with in the tests.
inline constexpr char kSoundFont[] = VELTO_TEST_SOUNDFONT;

struct ProgramResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;    // when it exited
    int signal = 0;         // when a signal ended it
    long peakMemoryKb = 0;  // the program's peak resident set
    double cpuSeconds = 0;  // user + system
    double wallSeconds = 0;
};

enum class StdoutMode { Capture, Closed, BrokenPipe };

// The current environment with `settings` ("NAME=value") in place of any
// variable of the same name: a test's settings win over the caller's.
std::vector<std::string> withSettings(const std::vector<std::string>& settings);

// Runs `program` with `arguments` (argv[1...]) and `environment` entries
// ("NAME=value") set over the current environment (see withSettings). Standard input is
// /dev/null. Kills the program after `timeoutMs` (then signal is SIGKILL).
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}, StdoutMode mode = StdoutMode::Capture,
                         int timeoutMs = 20000);

// A fresh temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace testing_support
