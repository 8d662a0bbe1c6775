#include "mm/decode/tracker/tracker_decoder.h"

#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cstdio>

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
// what plays is exactly what was probed.
struct StreamState {
    ByteSource& source;
    bool readFailed = false;
};

std::size_t streamRead(void* stream, void* buffer, std::size_t bytes) {
    auto* state = static_cast<StreamState*>(stream);
    std::int64_t got = state->source.readFully(buffer, bytes);
    if (got < 0) {
        state->readFailed = true;
        return 0;
    }
    return static_cast<std::size_t>(got);
}

int streamSeek(void* stream, std::int64_t offset, int whence) {
    ByteSource& source = static_cast<StreamState*>(stream)->source;
    std::int64_t base = 0;
    if (whence == OPENMPT_STREAM_SEEK_CUR)
        base = source.tell();
    else if (whence == OPENMPT_STREAM_SEEK_END)
        base = source.size();
    return source.seek(base + offset) ? 0 : -1;
}

std::int64_t streamTell(void* stream) { return static_cast<StreamState*>(stream)->source.tell(); }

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
    if (!source.seek(0)) {
        fail(error, kMciReadFailed, "cannot go back to the file's start");
        return nullptr;
    }
    StreamState state{source};
    int code = OPENMPT_ERROR_OK;
    OpenmptString message;
    openmpt_module* module = openmpt_module_create2({streamRead, streamSeek, streamTell}, &state, logToTrace, nullptr,
                                                    errorToTrace, nullptr, &code, &message.text, kInitialCtls);
    if (module == nullptr) {
        if (state.readFailed)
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
