// MPEG audio (MP3, MP2): no magic number, only frame syncs, so this row is a
// weak guess and ranks after every kind with a signature. To keep random
// bytes and text from being played as noise, several frame headers must
// chain, each where the previous frame's length says (see mpeg_frames.h).
#include "mm/core/recognise.h"

#include "mm/decode/mp3/mpeg_frames.h"

namespace mm {

bool recogniseMpegAudio(const ProbeInput& input) { return findMpegAudio(input.source, skipId3v2Tags(input, 0)) >= 0; }

}  // namespace mm
