// A recording fake of the multimedia layer, linked into the front end in
// place of the real one. Every call is appended to the file named by
// VELTO_FAKE_LOG, one line each, with the arguments as received; the probe
// succeeds when VELTO_FAKE_PRESENT=1 and fails otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mm/multimedia.h"

struct MmioFile {};

namespace {

MmioFile theFile;

// Escapes newlines and backslashes so each call stays on one line.
std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\\')
            out += "\\\\";
        else if (*p == '\n')
            out += "\\n";
        else
            out += *p;
    }
    return out;
}

void record(const std::string& line) {
    const char* path = std::getenv("VELTO_FAKE_LOG");
    if (path == nullptr) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string whole = line + "\n";
    ssize_t written = write(fd, whole.data(), whole.size());
    (void)written;
    close(fd);
}

}  // namespace

MmioHandle mmioOpen(const char* fileName, MmioOpenInfo* info, std::uint32_t openFlags) {
    record("mmioOpen name=" + escaped(fileName) + " info=" + (info == nullptr ? "null" : "set") +
           " flags=" + std::to_string(openFlags));
    const char* present = std::getenv("VELTO_FAKE_PRESENT");
    return present != nullptr && std::strcmp(present, "1") == 0 ? &theFile : nullptr;
}

std::uint16_t mmioClose(MmioHandle handle, std::uint16_t closeFlags) {
    record(std::string("mmioClose handle=") + (handle == &theFile ? "probe" : "other") +
           " flags=" + std::to_string(closeFlags));
    return 0;
}

MciError mciSendString(const char* command, char* returnString, std::uint16_t returnLength, std::uintptr_t notifyWindow,
                       std::uint16_t userParameter) {
    record("mciSendString command=" + escaped(command) + " return=" + (returnString == nullptr ? "null" : "set") +
           " length=" + std::to_string(returnLength) + " window=" + std::to_string(notifyWindow) +
           " user=" + std::to_string(userParameter));
    // A failing result: the program must go on regardless.
    return kMciUnknownDevice;
}

const char* mciErrorText(MciError) { return "fake"; }
