// The ALSA backend on its own, loaded as the layer loads it, on a device
// that blocks at will: ALSA's file plugin writing into a FIFO that the test
// reads (or does not).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mm/core/module_abi.h"
#include "tests/support/run_program.h"

namespace {

using testing_support::TempDir;

mm::Output* openAlsa(const std::string& device, int stallTimeoutMs, mm::Error& error) {
    void* module = dlopen(VELTO_ALSA_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        mm::fail(error, kMciModuleMissing, "%s", dlerror());
        return nullptr;
    }
    auto open = reinterpret_cast<OpenOutputFunction>(dlsym(module, VELTO_OPEN_OUTPUT_SYMBOL));
    mm::OutputRequest request;
    request.format = {44100, 2};
    request.argument = device.c_str();
    request.stallTimeoutMs = stallTimeoutMs;
    return open(request, error);
}

// Reads from `fd` until `wanted` bytes came or none came for a second.
std::string readAvailable(int fd, std::size_t wanted) {
    std::string bytes;
    char buffer[65536];
    pollfd ready{fd, POLLIN, 0};
    while (bytes.size() < wanted && poll(&ready, 1, 1000) > 0) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

TEST(AlsaOutput, AWriteAfterATimeoutLeavesTheStuckWorkersFramesAlone) {
    // Large blocks then come from mmap and go back at once when freed, so
    // that a worker reading a replaced copy faults instead of reading stale
    // bytes that happen to still be there.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    TempDir dir;
    const std::string fifo = dir.file("pcm.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open but not read: the plugin's writes block once the pipe is full.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    mm::Error error;
    std::unique_ptr<mm::Output> output(openAlsa("file:'" + fifo + "',raw", 200, error));
    ASSERT_NE(output, nullptr) << error.reason;

    // Two seconds of distinct samples: more than the pipe and the plugin's
    // own buffer (a second) hold, so the worker blocks with frames of this
    // write still to copy.
    const std::size_t frames = 2 * 44100;
    std::vector<float> first(frames * 2);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(i) / 1e6f;
    EXPECT_FALSE(output->write(first.data(), frames, error));
    EXPECT_EQ(error.code, kMciOutputTimeout) << error.reason;
    // A larger write must not replace the frames the stuck worker reads.
    std::vector<float> second(2 * frames * 2, 0.5f);
    EXPECT_FALSE(output->write(second.data(), 2 * frames, error));
    EXPECT_EQ(error.code, kMciOutputTimeout) << error.reason;
    output.reset();

    // Unblocked, the worker delivers the first write's frames, intact.
    std::string delivered = readAvailable(reader, first.size() * sizeof(float));
    close(reader);
    // What the plugin still buffers is never flushed: the worker makes no
    // further ALSA call once abandoned.
    ASSERT_GE(delivered.size(), first.size() * sizeof(float) * 3 / 4) << "the worker delivered too little";
    EXPECT_EQ(std::memcmp(delivered.data(), first.data(), delivered.size()), 0);
}

}  // namespace
