// Ogg Vorbis: an Ogg stream whose first packet is a Vorbis identification
// header (packet type 1, then "vorbis").
#include "mm/core/ogg_first_packet.h"

namespace mm {

bool recogniseOggVorbis(const ProbeInput& input) { return oggFirstPacketStartsWith(input, "\x01vorbis", 7); }

}  // namespace mm
