// The ALSA backend: one PCM ("default" unless the setting names another)
// taking interleaved 32-bit floats at the stream's own rate and channel
// count; on "default" the plug layer converts to what the card takes.
//
// Why a worker thread: ALSA's calls are blocking by nature, and some devices
// never return from them. The pulse plugin, which "default" becomes on a
// machine running a sound server, waits without a timeout in snd_pcm_open,
// snd_pcm_writei and snd_pcm_drain when the server stops answering. So every
// ALSA call runs on a worker, and the caller waits for it with a deadline.
// A call that misses its deadline abandons the worker: the caller gets
// kMciOutputTimeout and is free to end the process; the worker, once its
// ALSA call returns (if ever), makes no other and ends, leaving the PCM open.
// While it is still inside ALSA, the libraries' destructors must not run
// under it at exit (ALSA's own detaches the shared memory of dmix devices),
// so the process then ends at exit without them (see endBeforeDestructors).
#include <alsa/asoundlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mm/core/module_abi.h"
#include "mm/core/trace.h"

namespace mm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ALSA prints its own diagnostics to standard error unless given a handler.
// It reports each step of a failing open through it (the card it looked for,
// the configuration it tried); the failure itself reaches the trace as the
// layer's reason, so these are details, shown at VELTO_TRACE=2.
void traceAlsaMessage(const char*, int, const char* function, int, const char* format, ...) {
    if (!traceShows(LibraryLevel::kDebug)) return;
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = std::string(function != nullptr ? function : "?") + ": " + message;
    traceLibrary("libasound", LibraryLevel::kDebug, line.c_str());
}

// The PCM's buffer: long enough that a loaded machine does not run dry,
// short enough that a write returns promptly.
constexpr unsigned kBufferMicroseconds = 500000;

// What the caller and the worker share. It lives as long as either of them,
// so that a worker still stuck in ALSA after the caller gave up only ever
// touches memory that is still there.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void(Shared&)> job;  // the step to run, empty when none
    bool jobDone = false;
    bool quit = false;
    bool abandoned = false;  // the caller gave up: no more ALSA calls
    bool exited = false;

    // The worker's own state, touched only from jobs.
    snd_pcm_t* pcm = nullptr;
    int channels = 0;
    std::vector<float> frames;  // a copy of what write() was given
    int result = 0;             // the last ALSA call's result
    const char* failedCall = "";
};

// Workers still inside an ALSA call their caller gave up on.
std::atomic<int> stuckWorkers{0};

// Runs first at exit, registered after every other handler. While a worker
// is stuck inside ALSA, the libraries' destructors would pull memory from
// under it, so the process ends here with the status exit() was given, its
// standard output flushed as exit() would have.
void endBeforeDestructors(int status, void*) {
    if (stuckWorkers.load() == 0) return;
    std::fflush(nullptr);
    _exit(status);
}

// Marks the worker abandoned (the caller holds shared.mutex).
void abandon(Shared& shared) {
    static std::once_flag registered;
    std::call_once(registered, [] { on_exit(endBeforeDestructors, nullptr); });
    shared.abandoned = true;
    stuckWorkers.fetch_add(1);
}

void workerLoop(std::shared_ptr<Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->quit || (shared->job && !shared->jobDone); });
        if (shared->job && !shared->jobDone) {
            auto job = shared->job;
            lock.unlock();
            job(*shared);
            lock.lock();
            shared->jobDone = true;
            shared->changed.notify_all();
            if (shared->abandoned) break;
            continue;
        }
        break;
    }
    if (shared->abandoned) {
        // Out of ALSA at last: the PCM is left as it is, the caller is gone.
        stuckWorkers.fetch_sub(1);
        return;
    }
    snd_pcm_t* pcm = shared->pcm;
    shared->pcm = nullptr;
    lock.unlock();
    if (pcm != nullptr) snd_pcm_close(pcm);
    lock.lock();
    shared->exited = true;
    shared->changed.notify_all();
}

// Blocking writes of every frame in shared.frames, recovering from underruns.
void writeAll(Shared& shared) {
    const float* next = shared.frames.data();
    auto left = static_cast<snd_pcm_uframes_t>(shared.frames.size() / static_cast<std::size_t>(shared.channels));
    while (left > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(shared.pcm, next, left);
        if (written < 0) {
            // An underrun (EPIPE) or a suspend (ESTRPIPE) is recovered from
            // and the write goes on; anything else ends playback.
            int recovered = snd_pcm_recover(shared.pcm, static_cast<int>(written), 1);
            if (recovered < 0) {
                shared.result = static_cast<int>(written);
                shared.failedCall = "snd_pcm_writei";
                return;
            }
            continue;
        }
        next += written * shared.channels;
        left -= static_cast<snd_pcm_uframes_t>(written);
    }
    shared.result = 0;
}

class AlsaOutput final : public Output {
public:
    explicit AlsaOutput(int stallTimeoutMs)
        : stallTimeout_(std::max(stallTimeoutMs, 1)), shared_(std::make_shared<Shared>()) {}
    ~AlsaOutput() override;
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Starts the worker, then opens and sets up the PCM. Returns false with
    // kMciNoAudioOutput when the device is not there or refuses the format,
    // kMciOutputTimeout when it does not answer, kMciOutputFailed when no
    // thread can be started.
    bool open(const OutputRequest& request, Error& error);

    bool write(const float* frames, std::size_t count, Error& error) override;
    bool drain(Error& error) override;

private:
    // Runs `job` on the worker and waits until `deadline`. Returns false with
    // kMciOutputTimeout in `error` when the job does not finish in time
    // (the worker is then abandoned: see the top of this file).
    bool runBounded(std::function<void(Shared&)> job, Clock::time_point deadline, const char* what, Error& error);

    milliseconds stallTimeout_;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool abandoned_ = false;
    int sampleRate_ = 0;
    std::string device_;
};

AlsaOutput::~AlsaOutput() {
    if (!worker_.joinable()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->changed.notify_all();
    // Closing the PCM happens on the worker; it gets one stall period.
    std::unique_lock lock(shared_->mutex);
    bool exited = abandoned_ ? false : shared_->changed.wait_for(lock, stallTimeout_, [&] { return shared_->exited; });
    lock.unlock();
    if (exited)
        worker_.join();
    else
        worker_.detach();
}

bool AlsaOutput::runBounded(std::function<void(Shared&)> job, Clock::time_point deadline, const char* what,
                            Error& error) {
    if (abandoned_)
        return fail(error, kMciOutputTimeout, "alsa %s: %s stopped answering before", what, device_.c_str());
    std::unique_lock lock(shared_->mutex);
    shared_->job = std::move(job);
    shared_->jobDone = false;
    shared_->changed.notify_all();
    if (!shared_->changed.wait_until(lock, deadline, [&] { return shared_->jobDone; })) {
        abandoned_ = true;
        abandon(*shared_);
        return fail(error, kMciOutputTimeout, "alsa %s: %s did not answer within %lld ms", what, device_.c_str(),
                    static_cast<long long>(stallTimeout_.count()));
    }
    shared_->job = nullptr;
    return true;
}

bool AlsaOutput::open(const OutputRequest& request, Error& error) {
    device_ = request.argument[0] != '\0' ? request.argument : "default";
    try {
        worker_ = std::thread(workerLoop, shared_);
    } catch (const std::system_error& failure) {
        return fail(error, kMciOutputFailed, "alsa: cannot start the worker thread: %s", failure.what());
    }
    sampleRate_ = request.format.sampleRate;
    const std::string device = device_;
    const StreamFormat format = request.format;
    auto openAndSetUp = [device, format](Shared& shared) {
        shared.channels = format.channels;
        // Opened non-blocking, so that a device held by another program is
        // refused at once instead of waited for; writes then block.
        int result = snd_pcm_open(&shared.pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (result < 0) {
            shared.pcm = nullptr;
            shared.result = result, shared.failedCall = "snd_pcm_open";
            return;
        }
        result = snd_pcm_nonblock(shared.pcm, 0);
        if (result < 0) {
            shared.result = result, shared.failedCall = "snd_pcm_nonblock";
            return;
        }
        // The rate is met exactly or refused: a plug device ("default")
        // converts it for the card; a bare hardware device must take it.
        result = snd_pcm_set_params(shared.pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    static_cast<unsigned>(format.channels), static_cast<unsigned>(format.sampleRate), 1,
                                    kBufferMicroseconds);
        shared.result = result, shared.failedCall = "snd_pcm_set_params";
    };
    if (!runBounded(openAndSetUp, Clock::now() + stallTimeout_, "open", error)) return false;
    if (shared_->result < 0)
        return fail(error, kMciNoAudioOutput, "alsa: %s %s: %s", shared_->failedCall, device_.c_str(),
                    snd_strerror(shared_->result));
    return true;
}

bool AlsaOutput::write(const float* frames, std::size_t count, Error& error) {
    // An abandoned worker may still be reading the frames of the last write.
    if (abandoned_) return fail(error, kMciOutputTimeout, "alsa write: %s stopped answering before", device_.c_str());
    shared_->frames.assign(frames, frames + count * static_cast<std::size_t>(shared_->channels));
    // A blocking write lasts at most about as long as the frames play, once
    // the buffer is full.
    auto playing = milliseconds(static_cast<long long>(count) * 1000 / sampleRate_);
    if (!runBounded(writeAll, Clock::now() + playing + stallTimeout_, "write", error)) return false;
    if (shared_->result < 0)
        return fail(error, kMciOutputFailed, "alsa: %s %s: %s", shared_->failedCall, device_.c_str(),
                    snd_strerror(shared_->result));
    return true;
}

bool AlsaOutput::drain(Error& error) {
    auto drainAll = [](Shared& shared) {
        // A blocking drain returns once the device has played the last frame
        // (a stream too short to have started is started by it).
        shared.result = snd_pcm_drain(shared.pcm);
        shared.failedCall = "snd_pcm_drain";
    };
    auto buffered = milliseconds(kBufferMicroseconds / 1000);
    if (!runBounded(drainAll, Clock::now() + buffered + stallTimeout_, "drain", error)) return false;
    if (shared_->result < 0)
        return fail(error, kMciOutputFailed, "alsa: snd_pcm_drain %s: %s", device_.c_str(),
                    snd_strerror(shared_->result));
    return true;
}

}  // namespace
}  // namespace mm

static std::unique_ptr<mm::Output> openOutput(const mm::OutputRequest& request, mm::Error& error) {
    snd_lib_error_set_handler(mm::traceAlsaMessage);
    auto output = std::make_unique<mm::AlsaOutput>(request.stallTimeoutMs);
    if (!output->open(request, error)) return nullptr;
    return output;
}

VELTO_OUTPUT_MODULE(openOutput)
