// Speex's header packet, the first of its Ogg stream (little-endian):
//   0  "Speex   "            28  version id (1)       32  header size (80)
//   8  the encoder's version  36  rate                 40  mode (0 narrowband,
//                                                          1 wide, 2 ultra-wide)
//  44  mode bitstream version 48  channels (1 or 2)    52  bit rate
//  56  frame size             60  VBR                  64  frames per packet
//  68  extra header packets   72  two reserved words
// The recogniser and the decoder check it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mm/decode/common/byte_order.h"

namespace mm {

constexpr std::size_t kSpeexHeaderBytes = 80;

struct SpeexHeaderFields {
    std::int32_t rate, mode, bitstreamVersion, channels, framesPerPacket, extraHeaders;
};

// The fields of the header packet at `packet` of `size` bytes; false when
// it is none a decoder takes: its signature, version 1, a size of at least
// 80 bytes, a known mode, one or two channels.
inline bool readSpeexHeader(const unsigned char* packet, std::size_t size, SpeexHeaderFields& fields) {
    constexpr std::int32_t kModes = 3;
    if (size < kSpeexHeaderBytes || std::memcmp(packet, "Speex   ", 8) != 0) return false;
    auto field = [packet](std::size_t at) { return static_cast<std::int32_t>(readLe32(packet + at)); };
    fields = {field(36), field(40), field(44), field(48), field(64), field(68)};
    return field(28) == 1 && field(32) >= static_cast<std::int32_t>(kSpeexHeaderBytes) && fields.mode >= 0 &&
           fields.mode < kModes && (fields.channels == 1 || fields.channels == 2);
}

}  // namespace mm
