// MPEG audio frame headers, and where the frames of an MPEG audio file lie.
// No library: the program's recogniser and the decoder module share this.
//
// A frame header is four bytes, most significant bit first:
//
//   bits  field            values
//   11    frame sync       all ones
//    2    version          00 MPEG-2.5, 01 reserved, 10 MPEG-2, 11 MPEG-1
//    2    layer            00 reserved, 01 Layer III, 10 Layer II, 11 Layer I
//    1    protection       0: a 16-bit CRC follows the header
//    4    bitrate index    0 free format, 1-14 from the table, 15 invalid
//    2    rate index       0-2 from the table, 3 reserved
//    1    padding          1: one more slot (4 bytes in Layer I, else 1)
//    1    private          free for applications
//    2    channel mode     00 stereo, 01 joint stereo, 10 dual channel, 11 mono
//    2    mode extension   joint stereo's coding, ignored here
//    1    copyright
//    1    original
//    2    emphasis         00 none, 01 50/15 us, 10 reserved, 11 CCITT J.17
//
// A frame is (12 * bitrate / rate + padding) * 4 bytes in Layer I,
// 144 * bitrate / rate + padding in Layer II and MPEG-1 Layer III, and
// 72 * bitrate / rate + padding in Layer III of MPEG-2 and 2.5. MPEG-2.5
// exists for Layer III only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"

namespace mm {

struct MpegFrameHeader {
    int version = 0;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
    int layer = 0;    // 1, 2 or 3
    int bitrateKbps = 0;
    int sampleRate = 0;
    int channels = 0;  // 1 for mono, else 2
    int frameBytes = 0;
    int samplesPerFrame = 0;
};

constexpr std::size_t kMpegHeaderBytes = 4;
// The longest frame any header describes: Layer II at 384 kbit/s and 32 kHz.
constexpr int kMaxMpegFrameBytes = 1729;

// True when the four `bytes` hold a valid frame header (no reserved value,
// no free format, whose frame length the header does not tell, no MPEG-2.5
// but Layer III); fills `header`.
bool parseMpegFrameHeader(const unsigned char* bytes, MpegFrameHeader& header);

// True when two headers can belong to one stream: same version, layer,
// rate and channel count.
bool sameMpegStream(const MpegFrameHeader& a, const MpegFrameHeader& b);

// Where the sound of an MPEG audio file ends: its size less an ID3v1 tag
// and an APE tag at the end, if there are any. -1 when the source cannot be
// read.
std::int64_t mpegAudioEnd(ByteSource& source);

// How many frames in a row must chain, each where the previous one's
// length says, before a file is taken as MPEG audio.
constexpr int kMpegFramesToTrust = 4;
// How far past the tags the first frame may start (stray bytes, padding of
// a tag not counted in its size).
constexpr std::int64_t kMaxMpegLeadingJunk = 4096;

// Looks for the first frame of MPEG audio within kMaxMpegLeadingJunk bytes
// of `start`, from which kMpegFramesToTrust frame headers chain (or at least
// two, the last ending exactly at the end of the sound: a file of a few
// frames). Layer I and free-format streams (whose frame length is found from
// the next header) need twice as many. Returns its offset, or -1 when there
// is none; a free-format `first` has a frameBytes of 0. Reads through
// `source` and leaves it at any position.
std::int64_t findMpegAudio(ByteSource& source, std::int64_t start, MpegFrameHeader* first = nullptr);

}  // namespace mm
