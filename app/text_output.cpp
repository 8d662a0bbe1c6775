/*
 * Sets up the standard streams and writes the program's texts through stdio with CRLF line ends.
 * prepareStandardStreams is meant to run before the first writeText, since setvbuf works only
 * before any output on the stream.
 */
#include "app/text_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kOutputBufferSize = 4096;
char outputBuffer[kOutputBufferSize];

}  // namespace

void prepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails only on a descriptor that is not open.
        if (fcntl(fd, F_GETFD) != -1) continue;
        int spare = open("/dev/null", O_RDWR);
        // open takes the lowest free descriptor, which is usually fd itself and then needs no
        // dup2.
        if (spare >= 0 && spare != fd) {
            dup2(spare, fd);
            close(spare);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, outputBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, kOutputBufferSize);
}

void writeText(const char* text) {
    while (*text != '\0') {
        const char* newline = std::strchr(text, '\n');
        std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - text) : std::strlen(text);
        std::fwrite(text, 1, length, stdout);
        if (newline == nullptr) break;
        std::fwrite("\r\n", 1, 2, stdout);
        text = newline + 1;
    }
}
