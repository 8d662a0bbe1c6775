// The decoder on FFmpeg's libraries (libavformat, libavcodec): the best
// audio stream of an MP4/QuickTime, Matroska/WebM or ASF file, or a raw
// ADTS, AC-3, E-AC-3, DTS, TTA or GSM stream, in float frames at the
// stream's own rate, its channels named by the codec's channel layout.
//
// libavformat reads only through our ByteSource (a custom I/O context):
// no file name reaches it, nested opens (references, playlists) are
// refused, no protocol is allowed, and only the one demuxer chosen for the
// file may open it. Its log goes to the trace by level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mm/core/byte_source.h"
#include "mm/core/decoder.h"

namespace mm {

// Returns a decoder at the first frame, or nullptr with `error` set:
// kMciUnsupportedContent when no demuxer we allow takes the file,
// kMciBadFormat when it holds no audio stream libavcodec decodes (video
// only, an unknown codec) or a format out of bounds, kMciNoSound when no
// frame decodes.
std::unique_ptr<Decoder> openFfmpegDecoder(ByteSource& source, Error& error);

// libavformat's probe, for the kinds no row of ours recognises: true when
// a demuxer we allow takes the file (see ffmpeg_decoder.cpp for which).
bool probeFfmpegKind(const unsigned char* head, std::size_t size, std::int64_t fileSize);

}  // namespace mm
