// The tracker module decoder: every format libopenmpt reads (MOD and its
// variants, 15-sample Soundtracker files, S3M, XM, IT, MPTM, ...), loaded
// through our ByteSource and rendered by libopenmpt at 48 kHz in stereo
// floats, once through: a song whose order list jumps back ends where it
// would repeat. libopenmpt's log and errors go to the trace only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

constexpr int kTrackerSampleRate = 48000;
constexpr int kTrackerChannels = 2;

// Loads the module from `source` (read from its start) and returns a
// decoder at the start of its default subsong, or nullptr with `error` set:
// kMciBadFormat when libopenmpt refuses the file, kMciReadFailed when it
// cannot be read, kMciNoSound when the song lasts no time at all.
std::unique_ptr<Decoder> openTrackerDecoder(ByteSource& source, Error& error);

// libopenmpt's header probe: true when it takes the file whose first `size`
// bytes are `head` and whose whole size is `fileSize` for a module it reads.
// An undecided answer (it would want more bytes) is no.
bool probeTrackerModule(const unsigned char* head, std::size_t size, std::int64_t fileSize);

}  // namespace mm
