#include "mm/decode/common/isolated_child.h"

#include <fcntl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace mm {
namespace {

struct RecordHead {
    std::uint32_t type;
    std::uint32_t size;
};

bool writeAll(int fd, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (size > 0) {
        ssize_t wrote = write(fd, at, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        at += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Reads `size` bytes; false at the end of the pipe or on an error. `got`
// says how many came, so a clean end (none) can be told from a cut record.
bool readAll(int fd, void* bytes, std::size_t size, std::size_t& got) {
    auto* at = static_cast<unsigned char*>(bytes);
    got = 0;
    while (got < size) {
        ssize_t read_ = read(fd, at + got, size - got);
        if (read_ < 0 && errno == EINTR) continue;
        if (read_ <= 0) return false;
        got += static_cast<std::size_t>(read_);
    }
    return true;
}

// The child starts as a copy of us: the layer's signal settings undone (a
// closed pipe and an overrun budget must end it quietly), its standard
// streams led nowhere, so that nothing a library prints or asserts reaches
// the user's terminal or the program's own output, and every other file we
// hold closed but its own end of the pipe (the sound server's connection, an
// output file, another child's pipe, which it would keep from ending).
int becomeChild(int pipeEnd) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGPROF, SIG_DFL);
    // Started without standard streams, our pipe may be one of them.
    const int keep = pipeEnd > 2 ? pipeEnd : fcntl(pipeEnd, F_DUPFD_CLOEXEC, 3);
    int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int stream = 0; stream <= 2; ++stream)
        if (nowhere >= 0) dup2(nowhere, stream);
    if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
    close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
    return keep;
}

std::string describe(int status) {
    char text[160];
    if (WIFEXITED(status))
        std::snprintf(text, sizeof text, "exit status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPROF)
        std::snprintf(text, sizeof text, "out of the processor time it was allowed");
    else if (WIFSIGNALED(status))
        std::snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        std::snprintf(text, sizeof text, "an unknown end (wait status %#x)", static_cast<unsigned>(status));
    return text;
}

}  // namespace

bool ChildSender::send(std::uint32_t type, const void* bytes, std::size_t size) {
    if (size > kMaxChildRecordBytes) return false;
    const RecordHead head{type, static_cast<std::uint32_t>(size)};
    return writeAll(fd_, &head, sizeof head) && writeAll(fd_, bytes, size);
}

void ChildSender::allowProcessorTime(double seconds) {
    itimerval budget{};
    budget.it_value.tv_sec = static_cast<time_t>(seconds);
    budget.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(budget.it_value.tv_sec)) * 1e6);
    setitimer(ITIMER_PROF, &budget, nullptr);
}

std::unique_ptr<IsolatedChild> IsolatedChild::start(const Work& work, Error& error) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail(error, kMciOutOfMemory, "no pipe to a child process: %s", std::strerror(errno));
        return nullptr;
    }
    const pid_t child = fork();
    if (child < 0) {
        fail(error, kMciOutOfMemory, "no child process: %s", std::strerror(errno));
        close(ends[0]);
        close(ends[1]);
        return nullptr;
    }
    if (child == 0) {
        // Only the work runs here, then the process ends at once: none of
        // the parent's exit handlers or buffered output is run twice.
        close(ends[0]);
        ChildSender sender(becomeChild(ends[1]));
        _exit(work(sender));
    }
    close(ends[1]);
    return std::unique_ptr<IsolatedChild>(new IsolatedChild(child, ends[0]));
}

IsolatedChild::~IsolatedChild() {
    close(fd_);
    if (reaped_) return;
    kill(child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool IsolatedChild::next(std::uint32_t& type, std::vector<unsigned char>& payload) {
    if (reaped_) return false;
    RecordHead head{};
    std::size_t got = 0;
    if (!readAll(fd_, &head, sizeof head, got)) return end(got == 0 ? nullptr : "a record cut short");
    if (head.size > kMaxChildRecordBytes) return end("a record larger than any it sends");
    payload.resize(head.size);
    if (!readAll(fd_, payload.data(), head.size, got)) return end("a record cut short");
    type = head.type;
    return true;
}

// The pipe has ended, or the child broke the records' form: either way it
// is of no more use; reap it and say how it ended.
bool IsolatedChild::end(const char* protocolFault) {
    if (protocolFault != nullptr) kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool killedHere = protocolFault != nullptr && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (protocolFault != nullptr && (clean || killedHere))
        failure_ = std::string("it sent ") + protocolFault;
    else if (!clean)
        failure_ = describe(status);
    return false;
}

}  // namespace mm
