#include "mm/decode/tracker/tracker_decoder.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <vector>

#include "mm/core/trace.h"

namespace mm {
namespace {

// libopenmpt prints to standard error unless it is given a log function (a
// null one means its default); ours sends every line to the trace. Errors
// are logged through the same function and kept for error_get_last.
void logToTrace(const char* message, void*) { trace("libopenmpt: %s", message); }
int errorToTrace(int, void*) { return OPENMPT_ERROR_FUNC_RESULT_LOG | OPENMPT_ERROR_FUNC_RESULT_STORE; }

// libopenmpt loads through these callbacks, reading only what the module's
// headers point at, so a file is never copied whole into memory by us and
// what plays is exactly what was probed. Reads go through a window of the
// file held here: some loaders walk what follows the module a few bytes at
// a time (the XM loader reads 4 bytes at a time to the end of the file), and
// a read of the file for each would cost a system call per 4 bytes (10 s
// for 50 MB of trailing bytes, against 1 s with the window).
class BufferedStream {
public:
    explicit BufferedStream(ByteSource& source) : source_(source), window_(kWindowBytes) {}

    bool readFailed() const { return readFailed_; }

    std::size_t read(void* buffer, std::size_t bytes) {
        auto* out = static_cast<unsigned char*>(buffer);
        std::size_t done = 0;
        while (done < bytes) {
            if (!holds(position_) && !fill()) break;
            auto offset = static_cast<std::size_t>(position_ - windowStart_);
            std::size_t count = std::min(bytes - done, windowFill_ - offset);
            std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(offset), count, out + done);
            done += count;
            position_ += static_cast<std::int64_t>(count);
        }
        return done;
    }

    bool seek(std::int64_t offset, int whence) {
        std::int64_t base = whence == OPENMPT_STREAM_SEEK_CUR   ? position_
                            : whence == OPENMPT_STREAM_SEEK_END ? source_.size()
                                                                : 0;
        if (base + offset < 0) return false;
        position_ = base + offset;
        return true;
    }

    std::int64_t tell() const { return position_; }

private:
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    bool holds(std::int64_t position) const {
        return position >= windowStart_ && position < windowStart_ + static_cast<std::int64_t>(windowFill_);
    }

    // Reads the window at the current position; false at the end or on a
    // read error.
    bool fill() {
        windowStart_ = position_;
        windowFill_ = 0;
        std::int64_t got = source_.seek(position_) ? source_.readFully(window_.data(), window_.size()) : -1;
        if (got < 0) readFailed_ = true;
        if (got <= 0) return false;
        windowFill_ = static_cast<std::size_t>(got);
        return true;
    }

    ByteSource& source_;
    std::vector<unsigned char> window_;
    std::int64_t windowStart_ = 0;
    std::size_t windowFill_ = 0;
    std::int64_t position_ = 0;
    bool readFailed_ = false;
};

std::size_t streamRead(void* stream, void* buffer, std::size_t bytes) {
    return static_cast<BufferedStream*>(stream)->read(buffer, bytes);
}
int streamSeek(void* stream, std::int64_t offset, int whence) {
    return static_cast<BufferedStream*>(stream)->seek(offset, whence) ? 0 : -1;
}
std::int64_t streamTell(void* stream) { return static_cast<BufferedStream*>(stream)->tell(); }

// A string libopenmpt allocated, freed with its own function.
struct OpenmptString {
    const char* text = nullptr;
    ~OpenmptString() { openmpt_free_string(text); }
    const char* orNone() const { return text != nullptr ? text : "no reason given"; }
};

class TrackerDecoder final : public Decoder {
public:
    explicit TrackerDecoder(openmpt_module* module) : module_(module) {}
    ~TrackerDecoder() override { openmpt_module_destroy(module_); }
    TrackerDecoder(const TrackerDecoder&) = delete;
    TrackerDecoder& operator=(const TrackerDecoder&) = delete;

    StreamFormat format() const override { return {kTrackerSampleRate, kTrackerChannels}; }

    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        // An error stored by an earlier call must not be taken for this one's.
        openmpt_module_error_clear(module_);
        // libopenmpt returns fewer frames than asked only at the song's end.
        std::size_t got = openmpt_module_read_interleaved_float_stereo(module_, kTrackerSampleRate, maxFrames, frames);
        if (got == 0 && openmpt_module_error_get_last(module_) != OPENMPT_ERROR_OK) {
            OpenmptString message{openmpt_module_error_get_last_message(module_)};
            fail(error, kMciReadFailed, "openmpt_module_read_interleaved_float_stereo: %s", message.orNone());
        }
        return got;
    }

private:
    openmpt_module* module_;
};

// At the song's end libopenmpt's default ("fadeout") renders a fade of the
// song going on past its end; "stop" ends the sound exactly where the song
// ends, at rows x speed x tempo.
constexpr openmpt_module_initial_ctl kInitialCtls[] = {{"play.at_end", "stop"}, {nullptr, nullptr}};

}  // namespace

std::unique_ptr<Decoder> openTrackerDecoder(ByteSource& source, Error& error) {
    BufferedStream stream(source);
    int code = OPENMPT_ERROR_OK;
    OpenmptString message;
    openmpt_module* module = openmpt_module_create2({streamRead, streamSeek, streamTell}, &stream, logToTrace, nullptr,
                                                    errorToTrace, nullptr, &code, &message.text, kInitialCtls);
    if (module == nullptr) {
        if (stream.readFailed())
            fail(error, kMciReadFailed, "openmpt_module_create2: the file cannot be read");
        else
            fail(error, kMciBadFormat, "openmpt_module_create2 refuses it: %s", message.orNone());
        return nullptr;
    }
    auto decoder = std::make_unique<TrackerDecoder>(module);
    // Once through (the default too): a song whose order list jumps back
    // ends where it would repeat, by libopenmpt's own end detection.
    if (openmpt_module_set_repeat_count(module, 0) != 1) {
        fail(error, kMciBadFormat, "openmpt_module_set_repeat_count refuses to play the song once");
        return nullptr;
    }
    double seconds = openmpt_module_get_duration_seconds(module);
    if (traceEnabled()) {
        OpenmptString type{openmpt_module_get_metadata(module, "type_long")};
        trace("libopenmpt: %s, %d channels, subsong %d of %d, %.3f s", type.orNone(),
              openmpt_module_get_num_channels(module), openmpt_module_get_selected_subsong(module),
              openmpt_module_get_num_subsongs(module), seconds);
    }
    if (!(seconds > 0)) {
        fail(error, kMciNoSound, "the song lasts no time at all");
        return nullptr;
    }
    return decoder;
}

bool probeTrackerModule(const unsigned char* head, std::size_t size, std::int64_t fileSize) {
    if (fileSize < 0) return false;
    std::size_t shown = std::min(size, openmpt_probe_file_header_get_recommended_size());
    int result = openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, head, shown,
                                           static_cast<std::uint64_t>(fileSize), logToTrace, nullptr, errorToTrace,
                                           nullptr, nullptr, nullptr);
    return result == OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS;
}

}  // namespace mm
