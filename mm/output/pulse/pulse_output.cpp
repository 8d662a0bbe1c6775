// The PulseAudio backend: one playback stream of 32-bit float frames on the
// server's default sink, with a second of sound queued on the server.
//
// It runs the asynchronous API on its own pa_mainloop in the caller's thread
// (no threaded loop, no pa_simple), and every wait is a poll with a deadline,
// so that no call can hang on a server that stops answering:
//   connect    the context, then the stream, each within stallTimeoutMs
//              (a server that listens but refuses, busy, is tried again);
//   write      copies frames as the server grants room;
//   drain      asks the server to play out and returns when it confirms.
// While write and drain wait, the server is asked for the stream's timing
// every so often; only a server that leaves those questions unanswered for
// stallTimeoutMs counts as stalled. A server that answers but plays nothing
// (its sink suspended) is waited for: the sound goes on when the sink comes
// back, and the user's Ctrl+C still ends the program. One that answers, says
// the stream plays and not suspended, yet reads none of what waits for
// stallTimeoutMs, is stalled too: PipeWire's protocol server answers so for
// its graph when the graph itself is frozen.
// A server that is not there is refused at once (no autospawn); one that dies
// fails the next wait as soon as its socket closes. The server takes rates up
// to PA_RATE_MAX (384 kHz), the limit the backend table declares, so the
// layer's conversion stage never asks for more.
#include <pulse/pulseaudio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mm/core/module_abi.h"
#include "mm/core/trace.h"

namespace mm {
namespace {

// PulseAudio's position for each Speaker, in the Speaker's (WAVE) order.
constexpr pa_channel_position_t kPositions[] = {
    PA_CHANNEL_POSITION_FRONT_LEFT,
    PA_CHANNEL_POSITION_FRONT_RIGHT,
    PA_CHANNEL_POSITION_FRONT_CENTER,
    PA_CHANNEL_POSITION_LFE,
    PA_CHANNEL_POSITION_REAR_LEFT,
    PA_CHANNEL_POSITION_REAR_RIGHT,
    PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER,
    PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
    PA_CHANNEL_POSITION_REAR_CENTER,
    PA_CHANNEL_POSITION_SIDE_LEFT,
    PA_CHANNEL_POSITION_SIDE_RIGHT,
    PA_CHANNEL_POSITION_TOP_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_LEFT,
    PA_CHANNEL_POSITION_TOP_FRONT_CENTER,
    PA_CHANNEL_POSITION_TOP_FRONT_RIGHT,
    PA_CHANNEL_POSITION_TOP_REAR_LEFT,
    PA_CHANNEL_POSITION_TOP_REAR_CENTER,
    PA_CHANNEL_POSITION_TOP_REAR_RIGHT,
};
static_assert(std::size(kPositions) == static_cast<std::size_t>(Speaker::kUnnamed));

// The channels come in the usual layout for their count, which is
// WAVE_FORMAT_EXTENSIBLE's, or name their speakers; channels past the usual
// layouts, or unnamed, become auxiliary.
bool channelMap(const StreamFormat& format, pa_channel_map& map) {
    if (pa_channel_map_init_extend(&map, static_cast<unsigned>(format.channels), PA_CHANNEL_MAP_WAVEEX) == nullptr)
        return false;
    if (!format.namedSpeakers || format.channels == 1) return true;
    int aux = 0;
    for (int c = 0; c < format.channels; ++c) {
        Speaker speaker = format.speaker(c);
        map.map[c] = speaker == Speaker::kUnnamed ? static_cast<pa_channel_position_t>(PA_CHANNEL_POSITION_AUX0 + aux++)
                                                  : kPositions[static_cast<std::size_t>(speaker)];
    }
    return pa_channel_map_valid(&map) != 0;
}

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The server's local sockets a client of ours would try: those named in
// PULSE_SERVER, or else the per-user and the system-wide one.
std::vector<std::string> localServerSockets() {
    std::vector<std::string> paths;
    if (const char* servers = std::getenv("PULSE_SERVER"); servers != nullptr && *servers != '\0') {
        std::string list = servers;
        std::size_t at = 0;
        while (at < list.size()) {
            std::size_t end = list.find_first_of(" \t", at);
            if (end == std::string::npos) end = list.size();
            std::string address = list.substr(at, end - at);
            at = end + 1;
            if (!address.empty() && address.front() == '{') {  // "{machine-id}address"
                std::size_t close = address.find('}');
                address = close == std::string::npos ? "" : address.substr(close + 1);
            }
            if (address.rfind("unix:", 0) == 0) address.erase(0, 5);
            if (!address.empty() && address.front() == '/') paths.push_back(address);
        }
        return paths;
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != '\0')
        paths.push_back(std::string(runtime) + "/native");
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0')
        paths.push_back(std::string(xdg) + "/pulse/native");
    paths.push_back("/run/pulse/native");
    return paths;
}

// True when a server listens on one of those sockets even though it refused
// us. The server accepts connections from a short queue (five deep), so a
// burst of clients starting together is refused while it is busy: that is
// worth another try, where a missing or stale socket is not.
bool serverListensButRefused() {
    for (const std::string& path : localServerSockets()) {
        sockaddr_un address{};
        if (path.size() >= sizeof address.sun_path) continue;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (probe < 0) continue;
        bool listening = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                         errno == EAGAIN || errno == EINPROGRESS;
        close(probe);
        if (listening) return true;
    }
    return false;
}

constexpr pa_usec_t kQueuedUsec = 1000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kStartAfterUsec = 80 * PA_USEC_PER_MSEC;
// What the sink renders at once (the server asks the sink for the queue
// less two refill steps): at most half of what starts the stream.
constexpr pa_usec_t kSinkLatencyUsec = 40 * PA_USEC_PER_MSEC;
// The server holds at most 4 MiB for a stream (a third of a second of 8
// channels at 384 kHz); asking for more gets a queue refilled only when
// empty, with a gap each time. Three quarters of it leave room for rewinds.
constexpr std::size_t kServerQueueBytes = 3 * 1024 * 1024;
// A drain that confirms sooner than this share of the sound's length, less
// kEarlyEndSlackUsec, was not played out: no clock runs 5% fast.
constexpr double kLeastPlayedShare = 0.95;
constexpr pa_usec_t kEarlyEndSlackUsec = 50 * PA_USEC_PER_MSEC;

// The buffer attributes for `spec`: the times above, scaled down together
// when a second of the stream would not fit the server's queue.
pa_buffer_attr bufferFor(const pa_sample_spec& spec) {
    const std::size_t frameBytes = pa_frame_size(&spec);
    const std::size_t queued =
        std::min(pa_usec_to_bytes(kQueuedUsec, &spec), kServerQueueBytes / frameBytes * frameBytes);
    const pa_usec_t queuedUsec = pa_bytes_to_usec(queued, &spec);
    const pa_usec_t startUsec = std::min(kStartAfterUsec, queuedUsec / 4);
    const pa_usec_t sinkUsec = std::min(kSinkLatencyUsec, startUsec / 2);
    pa_buffer_attr buffering;
    buffering.maxlength = static_cast<std::uint32_t>(-1);
    buffering.tlength = static_cast<std::uint32_t>(queued);
    buffering.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(startUsec, &spec));
    buffering.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes((queuedUsec - sinkUsec) / 2, &spec));
    buffering.fragsize = static_cast<std::uint32_t>(-1);
    return buffering;
}

class PulseOutput final : public Output {
public:
    explicit PulseOutput(int stallTimeoutMs) : stallTimeout_(std::max(stallTimeoutMs, 1)) {}
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Connects to the server. Returns false with kMciNoAudioOutput when no
    // server takes us, kMciOutputTimeout when the server does not answer.
    bool connect(Error& error);
    // Opens the stream on the connected server, failing as connect() does.
    bool openStream(const OutputRequest& request, Error& error);

    bool write(const float* frames, std::size_t count, Error& error) override;
    bool drain(Error& error) override;

private:
    // Runs the loop until done() holds. Returns false with `error` set when
    // the deadline passes first (kMciOutputTimeout) or the context or stream
    // fails (`brokenCode`); `what` names the step in the reason.
    // With `whileAnswering`, the deadline moves on for as long as the server
    // keeps answering the questions sent meanwhile (see the top of the file).
    template <typename Done>
    bool runUntil(Done done, Clock::time_point deadline, const char* what, MciError brokenCode, Error& error,
                  bool whileAnswering = false);
    // Asks for the stream's timing, unless a question is still unanswered or
    // one went out less than a ping interval ago.
    void pingServer(Clock::time_point now);
    // Notes from the timing just answered whether the server played on.
    void notePlaying();
    milliseconds pingInterval() const { return std::max(stallTimeout_ / 5, milliseconds(1)); }
    // Copies up to `size` bytes into the server's buffer; returns the bytes
    // taken (whole frames, at least one), or 0 with `error` set.
    std::size_t writeSome(const std::uint8_t* bytes, std::size_t size, Error& error);
    // Connects a fresh context by `deadline`; returns false with `error` set
    // and the context left failed.
    bool connectContext(Clock::time_point deadline, Error& error);
    // A server cannot play sound faster than it lasts: returns false with
    // `error` set when the drain came too soon after the first write for
    // everything written to have been heard.
    bool playedInTime(Error& error) const;
    const char* serverReason() const { return pa_strerror(pa_context_errno(context_)); }

    milliseconds stallTimeout_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::size_t frameBytes_ = 0;
    std::uint32_t rate_ = 0;
    std::uint64_t framesWritten_ = 0;
    Clock::time_point firstWrite_{};
    bool drainAnswered_ = false;
    bool drainSucceeded_ = false;
    bool timingAnswered_ = false;
    bool pingPending_ = false;
    Clock::time_point lastPing_{};
    Clock::time_point lastAnswer_{};
    Clock::time_point lastProgress_{};
    std::int64_t lastReadIndex_ = -1;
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
bool PulseOutput::runUntil(Done done, Clock::time_point deadline, const char* what, MciError brokenCode, Error& error,
                           bool whileAnswering) {
    // The wait's start counts as an answer and as progress: a server that
    // stops answering, or playing, is given up one stall timeout after the
    // later of it and the deadline.
    lastAnswer_ = lastProgress_ = Clock::now();
    for (;;) {
        pa_context_state_t contextState = pa_context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(contextState)) return fail(error, brokenCode, "pulse %s: %s", what, serverReason());
        if (stream_ != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            return fail(error, brokenCode, "pulse %s: stream failed: %s", what, serverReason());
        if (done()) return true;

        auto now = Clock::now();
        auto until = deadline;
        if (whileAnswering) {
            until = std::max(deadline, std::min(lastAnswer_, lastProgress_) + stallTimeout_);
            pingServer(now);
        }
        auto left = duration_cast<microseconds>(until - now).count();
        if (left <= 0 && lastProgress_ < lastAnswer_)
            return fail(error, kMciOutputTimeout, "pulse %s: the server played nothing for %lld ms while playing", what,
                        static_cast<long long>(stallTimeout_.count()));
        if (left <= 0)
            return fail(error, kMciOutputTimeout, "pulse %s: the server did not answer within %lld ms", what,
                        static_cast<long long>(stallTimeout_.count()));
        if (whileAnswering) left = std::min<long long>(left, duration_cast<microseconds>(pingInterval()).count());
        int timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        if (pa_mainloop_prepare(loop_, timeout) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
            return fail(error, kMciOutputFailed, "pulse %s: pa_mainloop failed: %s", what, std::strerror(errno));
    }
}

void PulseOutput::notePlaying() {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    // Only a stream that plays, on a sink not suspended, with frames waiting
    // to be read must move on; any other counts as progress.
    const bool mustMove = timing != nullptr && timing->playing && pa_stream_is_suspended(stream_) == 0 &&
                          timing->read_index < timing->write_index;
    if (!mustMove || timing->read_index != lastReadIndex_) lastProgress_ = lastAnswer_;
    if (timing != nullptr) lastReadIndex_ = timing->read_index;
}

void PulseOutput::pingServer(Clock::time_point now) {
    if (pingPending_ || now - lastPing_ < pingInterval()) return;
    auto answered = [](pa_stream*, int, void* self) {
        auto* output = static_cast<PulseOutput*>(self);
        output->pingPending_ = false;
        output->lastAnswer_ = Clock::now();
        output->notePlaying();
    };
    pa_operation* question = pa_stream_update_timing_info(stream_, answered, this);
    if (question == nullptr) return;
    pa_operation_unref(question);
    pingPending_ = true;
    lastPing_ = now;
}

bool PulseOutput::connect(Error& error) {
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return fail(error, kMciOutOfMemory, "pulse: pa_mainloop_new failed");
    // A server that is there but refuses (its queue of new clients full)
    // gets new tries, backing off, within one stall timeout in all.
    const auto giveUp = Clock::now() + stallTimeout_;
    auto pause = milliseconds(5);
    while (!connectContext(giveUp, error)) {
        if (context_ == nullptr || pa_context_errno(context_) != PA_ERR_CONNECTIONREFUSED ||
            Clock::now() + pause >= giveUp || !serverListensButRefused())
            return false;
        pa_context_unref(context_);
        context_ = nullptr;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(100));
    }
    return true;
}

bool PulseOutput::openStream(const OutputRequest& request, Error& error) {
    const StreamFormat format = request.format;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = static_cast<std::uint32_t>(format.sampleRate);
    spec.channels = static_cast<std::uint8_t>(format.channels);
    if (!pa_sample_spec_valid(&spec))
        return fail(error, kMciNoAudioOutput, "pulse: the server cannot take %d Hz with %d channels", format.sampleRate,
                    format.channels);
    pa_channel_map map;
    if (!channelMap(format, map))
        return fail(error, kMciNoAudioOutput, "pulse: no channel map for %d channels", format.channels);
    frameBytes_ = pa_frame_size(&spec);
    rate_ = spec.rate;

    // The mixer lists the stream by its name (the file's), and a desktop
    // treats it by its role (music, or an event sound's own volume).
    pa_proplist* properties = pa_proplist_new();
    if (properties == nullptr) return fail(error, kMciOutOfMemory, "pulse: pa_proplist_new failed");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, request.mediaRole);
    // The server takes UTF-8 names only; a file name need not be one.
    char* name = pa_utf8_filter(request.streamName);
    stream_ = pa_stream_new_with_proplist(context_, name != nullptr ? name : "velto", &spec, &map, properties);
    pa_xfree(name);
    pa_proplist_free(properties);
    if (stream_ == nullptr)
        return fail(error, kMciNoAudioOutput, "pulse: pa_stream_new_with_proplist: %s", serverReason());
    // A file player needs no low latency, only to never run dry: a second
    // queued on the server rides out a busy machine (the library's default
    // quarter second was measured to drop out with twenty players on two
    // cores). Sound starts once 80 ms are queued, which the first block a
    // decoder hands over already holds: a synthesiser need not render more
    // before the first sound (the default waited for 230 ms, three blocks
    // of MIDI, which cost 5-10 ms). The refill step sets what the server
    // asks of the sink (the queue less two steps): it must stay well under
    // those 80 ms. A sink that renders more at once than the stream holds
    // when it starts (it was 200 ms) finds the stream empty, skips ahead over
    // what comes next and, at high byte rates, never catches up: a 10 s
    // stream at 384 kHz was taken in 1.3 s with a tenth of a second heard.
    pa_buffer_attr buffering = bufferFor(spec);
    if (pa_stream_connect_playback(stream_, nullptr, &buffering, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        return fail(error, kMciNoAudioOutput, "pulse: pa_stream_connect_playback: %s", serverReason());
    return runUntil([&] { return pa_stream_get_state(stream_) == PA_STREAM_READY; }, Clock::now() + stallTimeout_,
                    "stream connect", kMciNoAudioOutput, error);
}

bool PulseOutput::connectContext(Clock::time_point deadline, Error& error) {
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "velto");
    if (context_ == nullptr) return fail(error, kMciOutOfMemory, "pulse: pa_context_new failed");
    // No autospawn: a missing server means "no output here", and the caller
    // may go on to the next sound system at once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(error, kMciNoAudioOutput, "pulse: pa_context_connect: %s", serverReason());
    return runUntil([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline, "connect",
                    kMciNoAudioOutput, error);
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
    if (framesWritten_ == 0) firstWrite_ = Clock::now();
    framesWritten_ += count;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames);
    std::size_t left = count * frameBytes_;
    while (left > 0) {
        std::size_t writable = 0;
        auto roomGranted = [&] {
            writable = pa_stream_writable_size(stream_);
            return writable != static_cast<std::size_t>(-1) && writable >= frameBytes_;
        };
        if (!runUntil(roomGranted, Clock::now() + stallTimeout_, "write", kMciOutputFailed, error, true)) return false;
        std::size_t taken = writeSome(bytes, std::min(left, writable - writable % frameBytes_), error);
        if (taken == 0) return false;
        bytes += taken;
        left -= taken;
    }
    // The library sends what was written only when its loop runs, which the
    // waits above skip while the server has room: run it once without
    // blocking, or a decoder slower than a file read would fill the whole
    // queue before the server heard of the first frame.
    if (pa_mainloop_iterate(loop_, 0, nullptr) < 0)
        return fail(error, kMciOutputFailed, "pulse write: pa_mainloop failed: %s", std::strerror(errno));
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
    if (!runUntil([&] { return drainAnswered_; }, deadline, "drain", kMciOutputFailed, error, true)) return false;
    if (!drainSucceeded_) return fail(error, kMciOutputFailed, "pulse drain: %s", serverReason());
    return playedInTime(error);
}

bool PulseOutput::playedInTime(Error& error) const {
    if (framesWritten_ == 0) return true;
    const double soundSeconds = static_cast<double>(framesWritten_) / rate_;
    const double tookSeconds = std::chrono::duration<double>(Clock::now() - firstWrite_).count();
    const double leastSeconds = soundSeconds * kLeastPlayedShare - kEarlyEndSlackUsec / 1e6;
    if (tookSeconds >= leastSeconds) return true;
    return fail(error, kMciOutputFailed,
                "pulse drain: the server took %.2f s of sound in %.2f s: it was not all played", soundSeconds,
                tookSeconds);
}

// What an early start (veltoPrepareOutput) came to, kept for the next open.
struct PreparedConnection {
    std::unique_ptr<PulseOutput> output;  // connected, or nullptr after a failure
    Error error;
};
std::unique_ptr<PreparedConnection>& prepared() {
    static std::unique_ptr<PreparedConnection> connection;
    return connection;
}

// A connected output: the one an early start made, else a new one. Returns
// nullptr with `error` set when connecting failed (then or now).
std::unique_ptr<PulseOutput> connectedOutput(const OutputRequest& request, Error& error) {
    if (auto early = std::move(prepared())) {
        if (!early->output) error = early->error;
        return std::move(early->output);
    }
    // libpulse offers no public way to hand its log to a function; at
    // VELTO_TRACE=2 it is asked to write its debug lines to standard error
    // itself (it reads PULSE_LOG at its first message), unless the user set
    // PULSE_LOG already. (The layer makes no early start at that level, so
    // the environment is never changed while another thread reads it.)
    if (traceShows(LibraryLevel::kDebug)) setenv("PULSE_LOG", "4", 0);
    const auto start = Clock::now();
    auto output = std::make_unique<PulseOutput>(request.stallTimeoutMs);
    if (!output->connect(error)) return nullptr;
    trace("pulse: connected in %.1f ms", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return output;
}

}  // namespace
}  // namespace mm

static void prepareOutput(const mm::OutputRequest* request) {
    mm::prepared().reset();
    if (request == nullptr) return;
    auto early = std::make_unique<mm::PreparedConnection>();
    early->output = mm::connectedOutput(*request, early->error);
    mm::prepared() = std::move(early);
}

static std::unique_ptr<mm::Output> openOutput(const mm::OutputRequest& request, mm::Error& error) {
    auto output = mm::connectedOutput(request, error);
    if (!output || !output->openStream(request, error)) return nullptr;
    return output;
}

VELTO_OUTPUT_MODULE(openOutput)
VELTO_PREPARE_OUTPUT_MODULE(prepareOutput)
