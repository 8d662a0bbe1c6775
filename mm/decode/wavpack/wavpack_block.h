// The header every WavPack block opens with (in the .wv file and in its
// correction file alike), little-endian:
//   0  "wvpk"
//   4  ckSize: the block's bytes after these 8; even, under 1 MiB
//   8  version: 0x402 to 0x410
//  10  block_index_u8, total_samples_u8 (the top bytes of 40-bit fields)
//  12  total_samples, 16 block_index, 20 block_samples, 24 flags, 28 crc
// The recogniser and the decoder read it alike.
#pragma once

#include <cstdint>
#include <cstring>

#include "mm/decode/common/byte_order.h"

namespace mm {

constexpr std::size_t kWavpackHeaderBytes = 32;
constexpr std::uint32_t kWavpackHybridFlag = 0x8;

// True when `header` (kWavpackHeaderBytes) is a block header libwavpack
// would take: the signature, an even size under 1 MiB that holds more than
// the header, and a stream version it decodes.
inline bool isWavpackBlockHeader(const unsigned char* header) {
    constexpr std::uint32_t kMinVersion = 0x402, kMaxVersion = 0x410, kMaxBlock = 1u << 20;
    std::uint32_t size = readLe32(header + 4), version = readLe16(header + 8);
    return std::memcmp(header, "wvpk", 4) == 0 && size % 2 == 0 && size < kMaxBlock &&
           size >= kWavpackHeaderBytes - 8 && version >= kMinVersion && version <= kMaxVersion;
}

inline std::uint32_t wavpackBlockFlags(const unsigned char* header) { return readLe32(header + 24); }

}  // namespace mm
