// Runs a program with exact argument bytes and captures what it writes.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
    std::string standardOutput;
    std::string standardError;
    int exitStatus = -1;   // when it exited
    int signal = 0;        // when a signal ended it
    long peakMemoryKb = 0;  // the program's peak resident set
    double cpuSeconds = 0;  // user + system
    double wallSeconds = 0;
};

enum class StdoutMode { Capture, Closed, BrokenPipe };

// Runs `program` with `arguments` (argv[1...]) and `environment` entries
// ("NAME=value") added to the current environment, in place of inherited
// ones of the same name. Standard input is /dev/null. Kills the program
// after `timeoutMs` (then signal is SIGKILL).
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
