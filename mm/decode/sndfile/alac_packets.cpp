#include "mm/decode/sndfile/alac_packets.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace mm::alac {
namespace {

// The cookie's configuration: frame length (4 bytes), version (1), bit
// depth (1), pb, mb, kb, channels (1 each), then run length, maximum frame
// size, average bit rate and rate, which the walk does not need.
constexpr std::size_t kConfigBytes = 24;
constexpr std::size_t kAtomBytes = 12;

enum Tag : unsigned { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

// The adaptive coder's constants: means are kept scaled by 2^9; a code
// with 9 or more leading ones is an escape, followed by the value in full.
constexpr unsigned kMeanShift = 9;
constexpr unsigned kEscapePrefix = 9;
constexpr std::uint32_t kMeanClamp = 0xffff;
constexpr unsigned kZeroRunEscapeBits = 16;
constexpr unsigned kMaxKb = 14;

// MSB-first bits over a buffer; reads past its end give zeros and leave
// the position past the end, which `overrun` tells.
class Bits {
public:
    Bits(const unsigned char* data, std::size_t size) : data_(data), size_(size), end_(std::uint64_t{size} * 8) {}

    // The 32 bits from the position: one 8-byte load inside the buffer,
    // byte by byte at its end. (Every residual is a peek, so this is most
    // of the walk's time.)
    std::uint32_t peek32() const {
        std::uint64_t byte = position_ >> 3;
        std::uint64_t window = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&window, data_ + byte, 8);
            if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
        } else {
            for (std::uint64_t i = byte; i < byte + 8; ++i) window = window << 8 | (i < size_ ? data_[i] : 0u);
        }
        return static_cast<std::uint32_t>((window << (position_ & 7)) >> 32);
    }
    // Reads 1 to 32 bits.
    std::uint32_t read(unsigned count) {
        std::uint32_t value = peek32() >> (32 - count);
        position_ += count;
        return value;
    }
    void skip(std::uint64_t count) { position_ += count; }
    void align() { position_ = (position_ + 7) & ~std::uint64_t{7}; }
    bool atEnd() const { return position_ >= end_; }
    bool overrun() const { return position_ > end_; }
    std::uint64_t position() const { return position_; }

private:
    const unsigned char* data_;
    std::uint64_t size_;
    std::uint64_t end_;
    std::uint64_t position_ = 0;
};

std::uint32_t leadingOnes(std::uint32_t window) { return static_cast<std::uint32_t>(std::countl_zero(~window)); }

// A code of the adaptive coder: a unary prefix, then a k-bit remainder
// whose last bit is not sent when the others are zero (the value is
// prefix × modulus + remainder - 1, or prefix × modulus below 2); or 9 ones,
// an escape, and the value in `escapeBits`.
std::uint32_t readCode(Bits& bits, unsigned k, std::uint32_t modulus, unsigned escapeBits) {
    std::uint32_t window = bits.peek32();
    std::uint32_t prefix = leadingOnes(window);
    if (prefix >= kEscapePrefix) {
        bits.skip(kEscapePrefix);
        return bits.read(escapeBits);
    }
    bits.skip(prefix + 1);
    std::uint32_t remainder = (window << (prefix + 1)) >> (32 - k);
    if (remainder < 2) {
        bits.skip(k - 1);
        return prefix * modulus;
    }
    bits.skip(k);
    return prefix * modulus + remainder - 1;
}

// Reads one channel's residuals, tracking the mean exactly as the decoder
// does (32-bit arithmetic, wrapping), since the code lengths follow it.
PacketStatus readResiduals(Bits& bits, const Config& config, unsigned pbFactor, std::uint32_t samples,
                           unsigned sampleBits) {
    const std::uint32_t pb = config.pb * pbFactor / 4;
    const std::uint32_t widest = (1u << config.kb) - 1;
    std::uint32_t mean = config.mb;
    std::uint32_t zeroMode = 0;
    for (std::uint32_t count = 0; count < samples;) {
        if (bits.atEnd()) return PacketStatus::kCut;
        unsigned k = std::min<unsigned>(31 - std::countl_zero((mean >> kMeanShift) + 3), config.kb);
        std::uint32_t n = readCode(bits, k, (1u << k) - 1, sampleBits);
        ++count;
        mean = pb * (n + zeroMode) + mean - ((pb * mean) >> kMeanShift);
        if (n > kMeanClamp) mean = kMeanClamp;
        zeroMode = 0;
        if ((mean << 2) < (1u << kMeanShift) && count < samples) {
            zeroMode = 1;
            std::uint32_t runK = static_cast<std::uint32_t>(std::countl_zero(mean)) - 24 + ((mean + 16) >> 6);
            // Only a mean that wrapped gets here with a larger k, where the
            // decoder's shifts are undefined.
            if (runK < 1 || runK > 16) return PacketStatus::kInvalid;
            std::uint32_t run = readCode(bits, runK, ((1u << runK) - 1) & widest, kZeroRunEscapeBits);
            if (run > samples - count) return PacketStatus::kInvalid;
            count += run;
            if (run >= 65535) zeroMode = 0;
            mean = 0;
        }
    }
    return PacketStatus::kWhole;
}

// One SCE, LFE (one channel) or CPE (two) after its tag. `frames` is the
// packet's frame count so far, which a partial-frame header replaces.
PacketStatus readChannelElement(Bits& bits, const Config& config, unsigned channels, std::uint32_t& frames) {
    bits.skip(4);
    if (bits.read(12) != 0) return PacketStatus::kInvalid;
    std::uint32_t header = bits.read(4);
    const int shifted = static_cast<int>(header >> 1 & 3);
    if (shifted == 3) return PacketStatus::kInvalid;
    if (header >> 3 != 0) {
        frames = bits.read(32);
        if (frames == 0 || frames > config.frameLength) return PacketStatus::kInvalid;
    }
    if ((header & 1) != 0) {
        // Escaped: the samples in full, whatever the bytes shifted say
        // (ffmpeg sets them here too).
        bits.skip(std::uint64_t{frames} * channels * static_cast<unsigned>(config.bitDepth));
        return PacketStatus::kWhole;
    }
    // A larger kb makes codes longer than the decoder's 32-bit window; ffmpeg
    // writes 0 where it escapes every frame.
    if (config.kb < 1 || config.kb > kMaxKb) return PacketStatus::kInvalid;
    // A pair's difference channel needs one bit more.
    const int sampleBits = config.bitDepth - 8 * shifted + static_cast<int>(channels) - 1;
    if (sampleBits < 1 || sampleBits > 32) return PacketStatus::kInvalid;
    bits.skip(16);
    unsigned pbFactor[2] = {};
    for (unsigned c = 0; c < channels; ++c) {
        bits.skip(8);
        std::uint32_t order = bits.read(8);
        pbFactor[c] = order >> 5;
        bits.skip(16 * (order & 31));
    }
    bits.skip(std::uint64_t{8} * static_cast<unsigned>(shifted) * channels * frames);
    for (unsigned c = 0; c < channels; ++c) {
        PacketStatus status = readResiduals(bits, config, pbFactor[c], frames, static_cast<unsigned>(sampleBits));
        if (status != PacketStatus::kWhole) return status;
    }
    return PacketStatus::kWhole;
}

void skipDataStream(Bits& bits) {
    bits.skip(4);
    bool aligned = bits.read(1) != 0;
    std::uint32_t count = bits.read(8);
    if (count == 255) count += bits.read(8);
    if (aligned) bits.align();
    bits.skip(std::uint64_t{count} * 8);
}

void skipFill(Bits& bits) {
    std::uint32_t count = bits.read(4);
    if (count == 15) count += bits.read(8) - 1;
    bits.skip(std::uint64_t{count} * 8);
}

// Reads elements until END; every channel of the configuration must have
// come by then, each once.
PacketStatus readElements(Bits& bits, const Config& config, std::uint32_t& frames) {
    unsigned channels = 0;
    for (;;) {
        if (bits.atEnd()) return PacketStatus::kCut;
        unsigned tag = bits.read(3);
        if (tag == kEnd) {
            bits.align();
            return channels == config.channels ? PacketStatus::kWhole : PacketStatus::kInvalid;
        }
        if (tag == kDse) {
            skipDataStream(bits);
        } else if (tag == kFil) {
            skipFill(bits);
        } else if (tag == kSce || tag == kLfe || tag == kCpe) {
            unsigned held = tag == kCpe ? 2 : 1;
            if (channels + held > config.channels) return PacketStatus::kInvalid;
            PacketStatus status = readChannelElement(bits, config, held, frames);
            if (status != PacketStatus::kWhole) return status;
            channels += held;
        } else {
            return PacketStatus::kInvalid;
        }
    }
}

}  // namespace

bool parseCookie(const unsigned char* cookie, std::size_t size, Config& config) {
    if (size >= 8 && std::memcmp(cookie + 4, "frma", 4) == 0) cookie += kAtomBytes, size -= kAtomBytes;
    if (size >= 8 && std::memcmp(cookie + 4, "alac", 4) == 0) cookie += kAtomBytes, size -= kAtomBytes;
    if (size < kConfigBytes) return false;
    config.bitDepth = cookie[5];
    config.pb = cookie[6];
    config.mb = cookie[7];
    config.kb = cookie[8];
    config.channels = cookie[9];
    return true;
}

bool walkable(const Config& config) {
    bool decodedDepth =
        config.bitDepth == 16 || config.bitDepth == 20 || config.bitDepth == 24 || config.bitDepth == 32;
    return decodedDepth && config.channels >= 1 && config.channels <= 8 && config.frameLength >= 1 &&
           config.frameLength <= kMaxFramesPerPacket;
}

Packet parsePacket(const Config& config, const unsigned char* bytes, std::size_t size) {
    Bits bits(bytes, std::min(size, kMaxPacketBytes));
    Packet packet;
    std::uint32_t frames = config.frameLength;
    packet.status = readElements(bits, config, frames);
    if (bits.overrun()) packet.status = size > kMaxPacketBytes ? PacketStatus::kInvalid : PacketStatus::kCut;
    if (packet.status != PacketStatus::kWhole) return packet;
    packet.bytes = static_cast<std::size_t>(bits.position() / 8);
    packet.frames = frames;
    return packet;
}

Walk walkPackets(ByteSource& source, std::int64_t start, std::int64_t end, const Config& config) {
    Walk walk;
    std::vector<unsigned char> buffer;
    std::int64_t bufferStart = start;
    std::int64_t at = start;
    while (at < end) {
        // Keep a largest packet's bytes ahead in the buffer, reading twice
        // that at a time.
        std::int64_t bufferEnd = bufferStart + static_cast<std::int64_t>(buffer.size());
        if (bufferEnd < end && bufferEnd - at < static_cast<std::int64_t>(kMaxPacketBytes) + 1) {
            auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, 2 * kMaxPacketBytes + 2));
            buffer.resize(want);
            std::int64_t got = source.seek(at) ? source.readFully(buffer.data(), want) : -1;
            buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            bufferStart = at;
            // A file cut while it is walked ends where its bytes do.
            if (buffer.size() < want) end = at + static_cast<std::int64_t>(buffer.size());
            if (buffer.empty()) break;
        }
        std::size_t offset = static_cast<std::size_t>(at - bufferStart);
        Packet packet = parsePacket(config, buffer.data() + offset, buffer.size() - offset);
        if (packet.status != PacketStatus::kWhole) {
            walk.stop = packet.status;
            return walk;
        }
        walk.sizes.push_back(static_cast<std::uint32_t>(packet.bytes));
        walk.bytes += static_cast<std::int64_t>(packet.bytes);
        walk.frames += packet.frames;
        at += static_cast<std::int64_t>(packet.bytes);
        if (packet.frames < config.frameLength) break;
    }
    return walk;
}

}  // namespace mm::alac
