// The one shape every output backend has.
//
// Order of calls: the module's factory opens the stream for one StreamFormat
// (see module_abi.h); then write() any number of times; then drain() once;
// then the object is destroyed. Destroying without drain() drops whatever
// the sink has not played yet.
//
// What a backend may assume: the format passed isPlayableFormat(), frames
// hold exactly format.channels floats each, and the counts are not zero.
//
// What a backend must do:
// - write() blocks until the sink has taken every frame; it never pads, and
//   never drops frames while it reports success.
// - drain() returns only once the sink reports that the last written frame
//   has been played (or, for a file or null sink, written out). It must not
//   wait by a timer for the sound to end.
// - Neither call may block forever: a sink that stops answering is a failure
//   (kMciOutputTimeout) after a bounded time.
// - Failures come back as false with `error` set; nothing is printed.
#pragma once

#include <cstddef>

#include "mm/core/error.h"
#include "mm/core/stream_format.h"

namespace mm {

class Output {
public:
    virtual ~Output() = default;
    virtual bool write(const float* frames, std::size_t count, Error& error) = 0;
    virtual bool drain(Error& error) = 0;
};

struct OutputRequest {
    StreamFormat format;
    // The backend's own argument from the output setting ("hw:0" in
    // "alsa:hw:0", the path in "wav:PATH", the options of "null:..."),
    // empty when none was given.
    const char* argument = "";
    // A name for the stream in the sound server's lists.
    const char* streamName = "velto";
    // Its media role there (a PulseAudio role name: "music", "event").
    const char* mediaRole = "music";
    // The longest the backend may wait on a sink that does not answer
    // before it fails with kMciOutputTimeout.
    int stallTimeoutMs = 5000;
};

}  // namespace mm
