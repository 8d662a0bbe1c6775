// Ogg Opus: an Ogg stream whose first packet is an "OpusHead" header.
#include "mm/core/ogg_first_packet.h"

namespace mm {

bool recogniseOggOpus(const ProbeInput& input) { return oggFirstPacketStartsWith(input, "OpusHead", 8); }

}  // namespace mm
