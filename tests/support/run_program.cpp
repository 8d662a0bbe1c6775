/*
 * Runs a child program and collects its output, exit and resource use, plus the temporary folder
 * and whole-file helpers the tests share. runProgram builds the child's environment, forks, wires
 * standard input to /dev/null and standard output and error to pipes, then execs. The parent polls
 * both pipes and a pidfd until the pipes reach end of file and the child has ended, or the
 * deadline passes. It then reaps the child with wait4, which fills in the status, peak memory and
 * CPU time.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, StdoutMode mode, int timeoutMs) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps stray pipe ends out of the exec'd program; dup2 clears the flag on
    // descriptors 1 and 2, so only those copies survive execve.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> envStrings;
    // The caller's settings win: an inherited variable they name is left out,
    // since getenv finds the first of two entries with one name.
    auto named = [&](const std::string& inherited) {
        // The name keeps its '=', so an inherited "PATHX=..." is not taken for a caller's
        // "PATH=...".
        std::string name = inherited.substr(0, inherited.find('=') + 1);
        for (const auto& entry : environment)
            if (entry.compare(0, name.size(), name) == 0) return true;
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
        if (!named(*e)) envStrings.emplace_back(*e);
    for (const auto& entry : environment) envStrings.push_back(entry);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // With descriptor 1 closed, the program's writes to standard output fail with EBADF.
        if (mode == StdoutMode::Closed) close(1);
        else dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Once the parent also closes its read end, no reader is left, so writes to standard
        // output meet a broken pipe.
        if (mode == StdoutMode::BrokenPipe) close(outPipe[0]);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        // An ignored SIGPIPE would survive execve; restoring the default lets a broken pipe end
        // the program as it normally would.
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The parent must drop its write ends, or reads would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (mode == StdoutMode::BrokenPipe) close(outPipe[0]);

    // A pidfd turns "the program has ended" into one more descriptor to poll,
    // so the wait is bounded without sleeping.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) throw std::runtime_error("pidfd_open");

    ProgramResult result;
    auto started = std::chrono::steady_clock::now();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outOpen = mode != StdoutMode::BrokenPipe, errOpen = true, running = true;
    while (outOpen || errOpen || running) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (running) fds[n++] = {pidfd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // After the kill the loop stops; wait4 below reaps the child and reports SIGKILL.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A poll timeout or an interruption goes back round to recheck the deadline.
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == pidfd) {
                running = false;
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = outOpen && fds[i].fd == outPipe[0];
            // Zero is end of file and negative is an error; either stops watching that stream.
            if (got <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.standardOutput : result.standardError).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    if (mode != StdoutMode::BrokenPipe) close(outPipe[0]);
    close(errPipe[0]);
    close(pidfd);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    result.peakMemoryKb = usage.ru_maxrss;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A child ended by a signal keeps exitStatus at -1.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened reads as an empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
