// Where ALAC packets end, found by parsing them: encoders write a CAF's
// packet table after the audio, so a file cut inside its audio has none,
// and libsndfile needs one. Only lengths are found here; decoding stays
// libsndfile's.
//
// A packet is a sequence of elements, each opened by a 3-bit tag:
//   0 SCE, 3 LFE  one channel          1 CPE  a pair of channels
//   2 CCE, 5 PCE  never used by ALAC   4 DSE  data, skipped
//   6 FIL  fill, skipped               7 END  the packet ends at the next byte
// A channel element: instance (4 bits), 12 zero bits, a partial-frame flag,
// the bytes shifted out (2 bits), an escape flag, then the frame count (32
// bits) when partial. Escaped, the samples follow as they are. Otherwise:
// mixing (16 bits); per channel the predictor's mode (8 bits), its
// adaptation factor and order (8) and coefficients (16 each); the
// shifted-out bytes; then per channel the residuals in an adaptive
// Golomb-Rice code, whose lengths follow only from the running mean they
// update, so every residual is read to find where the element ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/core/byte_source.h"

namespace mm::alac {

// libsndfile reads no packet larger than this, nor of more frames.
constexpr std::size_t kMaxPacketBytes = std::size_t{1} << 20;
constexpr unsigned kMaxFramesPerPacket = 4096;

// What of the magic cookie the bit stream depends on.
struct Config {
    int bitDepth = 0;          // 16, 20, 24 or 32
    unsigned pb = 0;           // the adaptive coder's rate of adaptation,
    unsigned mb = 0;           // its initial mean,
    unsigned kb = 0;           // and its largest code parameter
    unsigned channels = 0;     // 1 to 8
    unsigned frameLength = 0;  // frames in a packet, from the container
};

// Reads the configuration from a magic cookie, bare or inside QuickTime's
// 'frma' and 'alac' atoms as libsndfile accepts it; false when it is too
// short. `config.frameLength` is left as it was.
bool parseCookie(const unsigned char* cookie, std::size_t size, Config& config);

// True when the packets of `config` can be walked as libsndfile reads them:
// a bit depth it decodes, 1 to 8 channels, frames per packet within its
// limit. (Whether its codes fit the decoder's window matters only for
// compressed frames, so it is asked of each.)
bool walkable(const Config& config);

enum class PacketStatus { kWhole, kCut, kInvalid };

struct Packet {
    PacketStatus status = PacketStatus::kInvalid;
    std::size_t bytes = 0;  // the whole packet's length
    unsigned frames = 0;    // and the frames it holds
};

// Parses the packet at the start of `bytes`: kWhole with its length and
// frames; kCut when the `size` bytes end inside it; kInvalid when they are
// not a packet of `config` that libsndfile decodes.
Packet parsePacket(const Config& config, const unsigned char* bytes, std::size_t size);

// The whole packets found one after the other in bytes [start, end) of
// `source`.
struct Walk {
    std::vector<std::uint32_t> sizes;
    std::int64_t bytes = 0;                    // their sum
    std::int64_t frames = 0;                   // the frames they hold
    PacketStatus stop = PacketStatus::kWhole;  // why the walk stopped: kWhole at `end` or after a partial packet
};

// Walks packets from `start` until `end`, a packet that does not parse, or
// one holding fewer frames than a packet's length (an encoder's last).
Walk walkPackets(ByteSource& source, std::int64_t start, std::int64_t end, const Config& config);

}  // namespace mm::alac
