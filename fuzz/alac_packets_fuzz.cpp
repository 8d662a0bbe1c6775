// Feeds arbitrary bytes to the ALAC packet walk (mm/decode/sndfile/
// alac_packets.h): the first 24 bytes are a magic cookie's configuration,
// whose frame length stands for the container's frames per packet; the
// rest are packets. Checks what a whole packet may claim: a length within
// the bytes and a largest packet, frames within a packet's, the same end
// when nothing follows it, a cut when its last byte is missing; and that
// the walk's packets add up within the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mm/core/byte_source.h"
#include "mm/decode/common/byte_order.h"
#include "mm/decode/sndfile/alac_packets.h"

namespace {

constexpr std::size_t kConfigBytes = 24;

void checkFirstPacket(const mm::alac::Config& config, const unsigned char* packets, std::size_t size) {
    using mm::alac::PacketStatus;
    mm::alac::Packet packet = mm::alac::parsePacket(config, packets, size);
    if (packet.status != PacketStatus::kWhole) return;
    if (packet.bytes == 0 || packet.bytes > size || packet.bytes > mm::alac::kMaxPacketBytes) std::abort();
    if (packet.frames < 1 || packet.frames > config.frameLength) std::abort();
    mm::alac::Packet alone = mm::alac::parsePacket(config, packets, packet.bytes);
    if (alone.status != PacketStatus::kWhole || alone.bytes != packet.bytes || alone.frames != packet.frames)
        std::abort();
    if (mm::alac::parsePacket(config, packets, packet.bytes - 1).status != PacketStatus::kCut) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kConfigBytes) return 0;
    mm::alac::Config config;
    config.frameLength = mm::readBe32(data);
    if (!mm::alac::parseCookie(data, kConfigBytes, config) || !mm::alac::walkable(config)) return 0;
    const unsigned char* packets = data + kConfigBytes;
    const std::size_t bytes = size - kConfigBytes;
    checkFirstPacket(config, packets, bytes);
    mm::MemorySource source(packets, bytes);
    mm::alac::Walk walk = mm::alac::walkPackets(source, 0, static_cast<std::int64_t>(bytes), config);
    std::int64_t total = 0;
    for (std::uint32_t packet : walk.sizes) total += packet;
    if (total != walk.bytes || walk.bytes > static_cast<std::int64_t>(bytes)) std::abort();
    if (walk.frames > static_cast<std::int64_t>(walk.sizes.size()) * config.frameLength) std::abort();
    return 0;
}
