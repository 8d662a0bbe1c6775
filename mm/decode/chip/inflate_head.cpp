// A canonical-Huffman inflater after the layout of RFC 1951: codes are
// counted per length and symbols listed in code order, so decoding walks
// the lengths one bit at a time. Slow, small and bounded: recognition asks
// it for a few dozen bytes of a 4 KiB head.
#include "mm/decode/chip/inflate_head.h"

#include <cstdint>
#include <initializer_list>

namespace mm::chip {
namespace {

// Deflate's limits: a code is at most 15 bits long, the literal/length alphabet has 288 symbols
// and the distance alphabet has 30.
constexpr int kMaxBits = 15;
constexpr int kMaxLiteralCodes = 288;
constexpr int kMaxDistanceCodes = 30;

// A reader that yields bits least significant first, the order Deflate packs them in. For the byte
// 0xB5, take(1) gives 1 and then take(2) gives 2.
class Bits {
public:
    Bits(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    // The next `count` bits, first bit lowest; 0 and exhausted() past the end.
    unsigned take(int count) {
        // Whole bytes are loaded until enough bits are held. After each take, fewer than 8 bits
        // remain, and all of them come from the byte just consumed.
        while (held_ < count) {
            if (position_ >= size_) {
                exhausted_ = true;
                return 0;
            }
            buffer_ |= static_cast<std::uint32_t>(data_[position_++]) << held_;
            held_ += 8;
        }
        unsigned value = buffer_ & ((1u << count) - 1);
        buffer_ >>= count;
        held_ -= count;
        return value;
    }
    // The dropped bits are the unread rest of a byte already passed, so position_ now sits on the
    // next byte boundary, where a stored block's length fields begin.
    void alignToByte() {
        buffer_ = 0;
        held_ = 0;
    }
    std::size_t position() const { return position_; }
    void skip(std::size_t bytes) { position_ += bytes; }
    bool exhausted() const { return exhausted_; }
    const unsigned char* at() const { return data_ + position_; }
    std::size_t left() const { return position_ < size_ ? size_ - position_ : 0; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::uint32_t buffer_ = 0;
    int held_ = 0;
    bool exhausted_ = false;
};

// count[n] holds how many codes have length n. symbol lists the symbols sorted by code, shorter
// codes first, and by symbol value within a length.
struct Code {
    short count[kMaxBits + 1] = {};
    short symbol[kMaxLiteralCodes] = {};
};

// False when the lengths over-subscribe the code space.
bool build(Code& code, const unsigned char* lengths, int n) {
    // count[0] also gathers the unused symbols. Nothing reads it, since lengths run from 1.
    for (int i = 0; i < n; ++i) ++code.count[lengths[i]];
    int left = 1;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        // One code of length 1 starts the space; each further bit doubles it. A negative remainder
        // means too many codes, while an incomplete code is accepted.
        left = (left << 1) - code.count[bits];
        if (left < 0) return false;
    }
    short offsets[kMaxBits + 1] = {};
    // offsets[b] is where the symbols of length b start in symbol. For lengths {2,1,3,3} on
    // symbols 0 to 3, it gives 0, 1 and 2 for lengths 1, 2 and 3.
    for (int bits = 1; bits < kMaxBits; ++bits)
        offsets[bits + 1] = static_cast<short>(offsets[bits] + code.count[bits]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) code.symbol[offsets[lengths[i]]++] = static_cast<short>(i);
    return true;
}

// The next symbol, or -1 when no code matches.
int decode(Bits& bits, const Code& code) {
    // Builds the code one bit at a time, most significant first, as Huffman codes are packed.
    // first is the smallest code of the current length and index is where that length's symbols
    // start. With the table above, the bits 1, 1, 0 reach length 3 with value 6 and first 6, and
    // return symbol[2], which is symbol 2.
    int value = 0, first = 0, index = 0;
    for (int length = 1; length <= kMaxBits; ++length) {
        value |= static_cast<int>(bits.take(1));
        int count = code.count[length];
        if (value - first < count) return code.symbol[index + value - first];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
        if (bits.exhausted()) return -1;
    }
    return -1;
}

// Bases and extra-bit counts for the length codes 257 to 285. For example, symbol 265 is index 8:
// base 11 plus 1 extra bit, which gives 11 or 12.
constexpr short kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr short kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The same for distances. Code 4 is base 5 with 1 extra bit, giving 5 or 6.
constexpr short kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr short kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Output {
    unsigned char* out;
    std::size_t capacity;
    std::size_t written = 0;
    bool full() const { return written >= capacity; }
    // Once capacity is reached, further bytes are dropped, so decoding can stop at any point in
    // the head.
    void put(unsigned char byte) {
        if (!full()) out[written++] = byte;
    }
};

// Literals and copies up to the block's end code. False when broken.
bool codes(Bits& bits, Output& output, const Code& literals, const Code& distances) {
    while (!output.full()) {
        int symbol = decode(bits, literals);
        if (symbol < 0) return false;
        if (symbol < 256) {
            output.put(static_cast<unsigned char>(symbol));
            continue;
        }
        if (symbol == 256) return true;
        symbol -= 257;
        if (symbol >= 29) return false;
        int length = kLengthBase[symbol] + static_cast<int>(bits.take(kLengthExtra[symbol]));
        int which = decode(bits, distances);
        if (which < 0 || which >= kMaxDistanceCodes) return false;
        std::size_t distance = static_cast<std::size_t>(kDistanceBase[which]) + bits.take(kDistanceExtra[which]);
        if (bits.exhausted() || distance > output.written) return false;
        // Copies byte by byte so that an overlapping copy repeats itself. Distance 1 with length 4
        // writes the last byte four more times.
        for (; length > 0 && !output.full(); --length) output.put(output.out[output.written - distance]);
    }
    return true;
}

bool stored(Bits& bits, Output& output) {
    bits.alignToByte();
    if (bits.left() < 4) return false;
    const unsigned char* p = bits.at();
    // LEN and NLEN are little-endian, and NLEN must be LEN's ones' complement: length 5 needs
    // 0xFFFA.
    unsigned length = p[0] | p[1] << 8, complement = p[2] | p[3] << 8;
    if ((length ^ 0xFFFF) != complement) return false;
    bits.skip(4);
    for (unsigned i = 0; i < length && !output.full(); ++i) {
        if (bits.left() == 0) return true;  // the head ends inside the block
        output.put(*bits.at());
        bits.skip(1);
    }
    return true;
}

// The fixed code from RFC 1951. Its lengths fill the code space exactly, so build's result is not
// checked.
bool fixed(Bits& bits, Output& output) {
    unsigned char lengths[kMaxLiteralCodes];
    int i = 0;
    for (; i < 144; ++i) lengths[i] = 8;
    for (; i < 256; ++i) lengths[i] = 9;
    for (; i < 280; ++i) lengths[i] = 7;
    for (; i < kMaxLiteralCodes; ++i) lengths[i] = 8;
    Code literals, distances;
    build(literals, lengths, kMaxLiteralCodes);
    for (i = 0; i < kMaxDistanceCodes; ++i) lengths[i] = 5;
    build(distances, lengths, kMaxDistanceCodes);
    return codes(bits, output, literals, distances);
}

// The code-length code's lengths come in this order.
constexpr unsigned char kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads `total` code lengths with the code-length code. False when broken.
bool readLengths(Bits& bits, const Code& lengthCode, unsigned char* lengths, int total) {
    for (int index = 0; index < total;) {
        int symbol = decode(bits, lengthCode);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[index++] = static_cast<unsigned char>(symbol);
            continue;
        }
        // Symbol 16 repeats the previous length 3 to 6 times. Symbols 17 and 18 write zeros, 3 to
        // 10 and 11 to 138 times. A run may cross from the literal lengths into the distance
        // lengths, since both are read into one array.
        unsigned char repeated = 0;
        int times = 0;
        if (symbol == 16) {
            if (index == 0) return false;
            repeated = lengths[index - 1];
            times = 3 + static_cast<int>(bits.take(2));
        } else {
            times = (symbol == 17 ? 3 : 11) + static_cast<int>(bits.take(symbol == 17 ? 3 : 7));
        }
        if (bits.exhausted() || index + times > total) return false;
        while (times-- > 0) lengths[index++] = repeated;
    }
    return true;
}

bool dynamic(Bits& bits, Output& output) {
    // HLIT, HDIST and HCLEN. The code-length code's lengths that are not sent stay 0 because the
    // array starts zeroed.
    int literalCount = static_cast<int>(bits.take(5)) + 257;
    int distanceCount = static_cast<int>(bits.take(5)) + 1;
    int lengthCount = static_cast<int>(bits.take(4)) + 4;
    if (literalCount > 286 || distanceCount > kMaxDistanceCodes) return false;
    unsigned char lengths[kMaxLiteralCodes + kMaxDistanceCodes] = {};
    for (int i = 0; i < lengthCount; ++i) lengths[kLengthOrder[i]] = static_cast<unsigned char>(bits.take(3));
    Code lengthCode;
    if (bits.exhausted() || !build(lengthCode, lengths, 19)) return false;
    if (!readLengths(bits, lengthCode, lengths, literalCount + distanceCount)) return false;
    // A literal code without symbol 256 could never end the block.
    if (lengths[256] == 0) return false;  // no end code
    Code literals, distances;
    if (!build(literals, lengths, literalCount) || !build(distances, lengths + literalCount, distanceCount))
        return false;
    return codes(bits, output, literals, distances);
}

}  // namespace

long inflateHead(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t capacity) {
    Bits bits(data, size);
    Output output{out, capacity};
    bool last = false;
    while (!last && !output.full()) {
        // Each block begins with its final flag and then its two-bit type. Type 3 is reserved, so
        // it falls to false.
        last = bits.take(1) != 0;
        unsigned type = bits.take(2);
        if (bits.exhausted()) break;
        bool ok = type == 0   ? stored(bits, output)
                  : type == 1 ? fixed(bits, output)
                              : type == 2 && dynamic(bits, output);
        // A head cut inside a block is no fault: what came out stands.
        if (!ok) return bits.exhausted() ? static_cast<long>(output.written) : -1;
        // Cut mid-header or mid-block, the input has nothing more, so the bytes written so far are
        // the answer.
        if (bits.exhausted()) break;
    }
    return static_cast<long>(output.written);
}

// Walks the RFC 1952 header: 10 fixed bytes, an optional extra field with a little-endian length,
// an optional zero-ended name and comment, and an optional 2-byte header CRC. With only the name
// flag and the name "a.vgm", the deflate data starts at 16.
std::size_t gzipDataStart(const unsigned char* head, std::size_t size) {
    constexpr unsigned kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16, kReserved = 0xE0;
    if (size < 10 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8 || (head[3] & kReserved) != 0) return 0;
    unsigned flags = head[3];
    std::size_t at = 10;
    if (flags & kExtra) {
        if (at + 2 > size) return 0;
        at += 2 + (head[at] | head[at + 1] << 8);
    }
    for (unsigned text : {kName, kComment}) {
        if (!(flags & text)) continue;
        while (at < size && head[at] != 0) ++at;
        ++at;
    }
    if (flags & kHeaderCrc) at += 2;
    // 0 signals failure; no real header is shorter than 10 bytes. It is also returned when the
    // header runs past the head.
    return at < size ? at : 0;
}

}  // namespace mm::chip
