// What libsndfile 1.2 gets wrong in a few containers (bench/library_check.sh
// shows each), found by our own walk of their chunks before the library
// opens the file, and corrected around it:
// - CAF holding ALAC written by ffmpeg: the description's format flags,
//   which name the source's bit depth, are 0, and libsndfile refuses the
//   file. It is shown flags that match the magic cookie's bit depth.
// - ALAC stores 3 to 8 channels in its own order (centre first), as Apple's
//   and ffmpeg's encoders write them; libsndfile returns them as stored, so
//   their speakers are named here.
// - 8SVX with an odd-sized BODY: libsndfile plays the pad byte after it as
//   one more sample. The sound is cut at the BODY's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"
#include "mm/core/stream_format.h"

namespace mm {

struct ContainerFixes {
    // Four bytes of the file shown to libsndfile changed; -1 for none.
    std::int64_t mendedOffset = -1;
    std::array<unsigned char, 4> mendedBytes{};
    // The 8SVX BODY's size in bytes and bytes per sample; -1 when not 8SVX.
    std::int64_t bodyBytes = -1;
    int bytesPerSample = 1;
    bool alacChannelOrder = false;

    // Overwrites the mended bytes within `bytes`, which were read from
    // `offset` of the file.
    void mend(std::int64_t offset, unsigned char* bytes, std::size_t size) const;
    // The number of frames the container holds, or -1 when libsndfile's
    // count stands.
    std::int64_t framesHeld(int channels) const;
    // Names the speakers of `format`'s channels where the container stores
    // them in an order of its own; leaves the usual order otherwise.
    void nameSpeakers(StreamFormat& format) const;
};

// Walks the chunks of a CAF or 8SVX file in `source` (anything else gets no
// fixes); reads only, and leaves the position anywhere.
ContainerFixes findContainerFixes(ByteSource& source);

}  // namespace mm
