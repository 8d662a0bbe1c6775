// Some libraries print where only the program may: libsndfile to standard
// output on broken ALAC packets, libspeex to standard error on a corrupt
// stream. While one of their calls runs, the descriptor goes to the trace's
// standard error when VELTO_TRACE shows the library's lines at their level,
// else nowhere. Nothing else in the program prints while a file plays.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "mm/core/trace.h"

namespace mm {

class LibraryOutputRouted {
public:
    // Routes `fd` (STDOUT_FILENO or STDERR_FILENO), where the library
    // prints lines of `level`, until destroyed.
    LibraryOutputRouted(int fd, LibraryLevel level) : fd_(fd) {
        std::fflush(nullptr);
        const bool shown = traceShows(level);
        if (shown && fd_ == STDERR_FILENO) return;  // already where the trace goes
        saved_ = dup(fd_);
        int target = shown ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && target >= 0) dup2(target, fd_);
        if (target != STDERR_FILENO && target >= 0) close(target);
    }
    ~LibraryOutputRouted() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
    }
    LibraryOutputRouted(const LibraryOutputRouted&) = delete;
    LibraryOutputRouted& operator=(const LibraryOutputRouted&) = delete;

private:
    int fd_;
    int saved_ = -1;
};

}  // namespace mm
