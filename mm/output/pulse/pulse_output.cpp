// The PulseAudio backend: one playback stream of 32-bit float frames on the
// server's default sink, with the server's default buffering.
//
// It runs the asynchronous API on its own pa_mainloop in the caller's thread
// (no threaded loop, no pa_simple), and every wait is a poll with a deadline,
// so that no call can hang on a server that stops answering:
//   connect    the context, then the stream, each within stallTimeoutMs;
//   write      copies frames as the server grants room, and fails when no
//              room comes for stallTimeoutMs;
//   drain      asks the server to play out and returns when it confirms,
//              bounded by what is still queued plus stallTimeoutMs.
// A server that is not there is refused at once (no autospawn); one that dies
// fails the next wait as soon as its socket closes.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "mm/core/module_abi.h"

namespace mm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

class PulseOutput final : public Output {
public:
    explicit PulseOutput(int stallTimeoutMs) : stallTimeout_(std::max(stallTimeoutMs, 1)) {}
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Connects to the server and opens the stream. Returns false with
    // kMciNoAudioOutput when no server takes it, kMciOutputTimeout when the
    // server does not answer.
    bool open(const OutputRequest& request, Error& error);

    bool write(const float* frames, std::size_t count, Error& error) override;
    bool drain(Error& error) override;

private:
    // Runs the loop until done() holds. Returns false with `error` set when
    // the deadline passes first (kMciOutputTimeout) or the context or stream
    // fails (`brokenCode`); `what` names the step in the reason.
    template <typename Done>
    bool runUntil(Done done, Clock::time_point deadline, const char* what, MciError brokenCode, Error& error);
    // Copies up to `size` bytes into the server's buffer; returns the bytes
    // taken (whole frames, at least one), or 0 with `error` set.
    std::size_t writeSome(const std::uint8_t* bytes, std::size_t size, Error& error);
    const char* serverReason() const { return pa_strerror(pa_context_errno(context_)); }

    milliseconds stallTimeout_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::size_t frameBytes_ = 0;
    bool drainAnswered_ = false;
    bool drainSucceeded_ = false;
    bool timingAnswered_ = false;
};

PulseOutput::~PulseOutput() {
    // Each step tolerates the ones before it having failed.
    if (stream_ != nullptr) {
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
}

template <typename Done>
bool PulseOutput::runUntil(Done done, Clock::time_point deadline, const char* what, MciError brokenCode,
                           Error& error) {
    for (;;) {
        pa_context_state_t contextState = pa_context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(contextState))
            return fail(error, brokenCode, "pulse %s: %s", what, serverReason());
        if (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            return fail(error, brokenCode, "pulse %s: stream failed: %s", what, serverReason());
        if (done()) return true;

        auto left = duration_cast<microseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return fail(error, kMciOutputTimeout, "pulse %s: the server did not answer within %lld ms", what,
                        static_cast<long long>(stallTimeout_.count()));
        int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        if (pa_mainloop_prepare(loop_, timeout) < 0 || pa_mainloop_poll(loop_) < 0 ||
            pa_mainloop_dispatch(loop_) < 0)
            return fail(error, kMciOutputFailed, "pulse %s: pa_mainloop failed: %s", what, std::strerror(errno));
    }
}

bool PulseOutput::open(const OutputRequest& request, Error& error) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return fail(error, kMciOutOfMemory, "pulse: pa_mainloop_new failed");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "velto");
    if (context_ == nullptr) return fail(error, kMciOutOfMemory, "pulse: pa_context_new failed");

    // No autospawn: a missing server means "no output here", and the caller
    // may go on to the next sound system at once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(error, kMciNoAudioOutput, "pulse: pa_context_connect: %s", serverReason());
    if (!runUntil([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                  Clock::now() + stallTimeout_, "connect", kMciNoAudioOutput, error))
        return false;

    const StreamFormat format = request.format;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<std::uint32_t>(format.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format.channels);
    if (!pa_sample_spec_valid(&spec))
        return fail(error, kMciNoAudioOutput, "pulse: the server cannot take %d Hz with %d channels",
                    format.sampleRate, format.channels);
    // Our decoders hand out channels in the WAVE order (front left, front
    // right, centre, LFE, ...); channels past that order become auxiliary.
    pa_channel_map map;
    if (pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr)
        return fail(error, kMciNoAudioOutput, "pulse: no channel map for %d channels", format.channels);
    frameBytes_ = pa_frame_size(&spec);

    stream_ = pa_stream_new(context_, request.streamName, &spec, &map);
    if (stream_ == nullptr) return fail(error, kMciNoAudioOutput, "pulse: pa_stream_new: %s", serverReason());
    // The server's default buffering: smaller buffers were measured to drop
    // out under load, and the default drains exactly.
    if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        return fail(error, kMciNoAudioOutput, "pulse: pa_stream_connect_playback: %s", serverReason());
    return runUntil([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, Clock::now() + stallTimeout_,
                    "stream connect", kMciNoAudioOutput, error);
}

std::size_t PulseOutput::writeSome(const std::uint8_t* bytes, std::size_t size, Error& error) {
    void* buffer = nullptr;
    std::size_t granted = size;
    if (pa_stream_begin_write(stream_, &buffer, &granted) < 0) {
        fail(error, kMciOutputFailed, "pulse write: pa_stream_begin_write: %s", serverReason());
        return 0;
    }
    granted -= granted % frameBytes_;
    int result;
    if (granted == 0) {
        // The server's memory block is smaller than one frame: let the
        // library copy from our buffer instead.
        pa_stream_cancel_write(stream_);
        granted = frameBytes_;
        result = pa_stream_write(stream_, bytes, granted, nullptr, 0, PA_SEEK_RELATIVE);
    } else {
        std::memcpy(buffer, bytes, granted);
        result = pa_stream_write(stream_, buffer, granted, nullptr, 0, PA_SEEK_RELATIVE);
    }
    if (result < 0) {
        fail(error, kMciOutputFailed, "pulse write: pa_stream_write: %s", serverReason());
        return 0;
    }
    return granted;
}

bool PulseOutput::write(const float* frames, std::size_t count, Error& error) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames);
    std::size_t left = count * frameBytes_;
    while (left > 0) {
        std::size_t writable = 0;
        auto roomGranted = [&] {
            writable = pa_stream_writable_size(stream_);
            return writable != static_cast<std::size_t>(-1) && writable >= frameBytes_;
        };
        if (!runUntil(roomGranted, Clock::now() + stallTimeout_, "write", kMciOutputFailed, error)) return false;
        std::size_t taken = writeSome(bytes, std::min(left, writable - writable % frameBytes_), error);
        if (taken == 0) return false;
        bytes += taken;
        left -= taken;
    }
    return true;
}

bool PulseOutput::drain(Error& error) {
    // Asking for the stream's latency along with the drain tells how long
    // the play-out may honestly take before a silent server counts as stalled.
    auto timingDone = [](pa_stream*, int, void* self) { static_cast<PulseOutput*>(self)->timingAnswered_ = true; };
    auto drainDone = [](pa_stream*, int success, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        output->drainAnswered_ = true;
        output->drainSucceeded_ = success != 0;
    };
    pa_operation* timing = pa_stream_update_timing_info(stream_, timingDone, this);
    pa_operation* draining = pa_stream_drain(stream_, drainDone, this);
    if (timing != nullptr) pa_operation_unref(timing);
    if (draining == nullptr) return fail(error, kMciOutputFailed, "pulse drain: pa_stream_drain: %s", serverReason());
    pa_operation_unref(draining);

    if (timing != nullptr &&
        !runUntil([&] { return timingAnswered_; }, Clock::now() + stallTimeout_, "drain", kMciOutputFailed, error))
        return false;
    pa_usec_t queued = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &queued, &negative) < 0 || negative) queued = 0;

    auto deadline = Clock::now() + microseconds(queued) + stallTimeout_;
    if (!runUntil([&] { return drainAnswered_; }, deadline, "drain", kMciOutputFailed, error)) return false;
    if (!drainSucceeded_) return fail(error, kMciOutputFailed, "pulse drain: %s", serverReason());
    return true;
}

}  // namespace
}  // namespace mm

VELTO_MODULE_EXPORT mm::Output* veltoOpenOutput(const mm::OutputRequest& request, mm::Error& error) {
    auto* output = new mm::PulseOutput(request.stallTimeoutMs);
    if (!output->open(request, error)) {
        delete output;
        return nullptr;
    }
    return output;
}
