// Some libraries crash, abort on an assertion or spin on damaged files we
// cannot tell from sound ones beforehand (libgme: see the chip decoder).
// Such a library runs in a child process forked from ours: the child sends
// what it makes as records on a pipe, and the worst a damaged file can do is
// end the child, which the parent reads as a failure with a reason.
//
// The child lives only while it is read: when the parent closes the pipe
// (or dies), its next send ends it; a step that overruns the processor time
// it was allowed ends it too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mm/core/error.h"

namespace mm {

// The largest record either side accepts.
constexpr std::size_t kMaxChildRecordBytes = 1 << 20;

// The child's side of the pipe.
class ChildSender {
public:
    explicit ChildSender(int fd) : fd_(fd) {}
    // Sends one record; false when the parent is gone, and the child should
    // return.
    bool send(std::uint32_t type, const void* bytes, std::size_t size);
    // Allows the child's next step `seconds` of processor time, counted
    // afresh from now: past them the child is ended (SIGPROF).
    static void allowProcessorTime(double seconds);

private:
    int fd_;
};

class IsolatedChild {
public:
    // What the child runs: its result is its exit status, 0 for success.
    // It must not write to standard output or error (they lead nowhere in
    // the child) nor use the layer's trace: it sends its lines instead.
    using Work = std::function<int(ChildSender&)>;

    // Forks the child and starts `work` in it. nullptr with `error` set when
    // no process or pipe could be made.
    static std::unique_ptr<IsolatedChild> start(const Work& work, Error& error);

    IsolatedChild(const IsolatedChild&) = delete;
    IsolatedChild& operator=(const IsolatedChild&) = delete;
    // Ends the child if it still runs, and waits for it.
    ~IsolatedChild();

    // Reads the next record. False at the end: the child has ended, and
    // failure() says how.
    bool next(std::uint32_t& type, std::vector<unsigned char>& payload);
    // After next() returned false: empty when the child's work returned 0,
    // else what ended it, as a person would say it ("killed by signal 11
    // (Segmentation fault)", "exit status 3").
    const std::string& failure() const { return failure_; }

private:
    IsolatedChild(pid_t child, int fd) : child_(child), fd_(fd) {}
    bool end(const char* protocolFault);

    pid_t child_;
    int fd_;
    bool reaped_ = false;
    std::string failure_;
};

}  // namespace mm
