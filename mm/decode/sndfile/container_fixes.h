// What libsndfile 1.2 gets wrong in a few containers (bench/library_check.sh
// shows each), found by our own walk of their chunks before the library
// opens the file, and corrected around it:
// - CAF holding ALAC written by ffmpeg: the description's format flags,
//   which name the source's bit depth, are 0, and libsndfile refuses the
//   file. It is shown flags that match the magic cookie's bit depth.
// - ALAC stores 3 to 8 channels in its own order (centre first), as Apple's
//   and ffmpeg's encoders write them; libsndfile returns them as stored, so
//   their speakers are named here.
// - A CAF cut short: libsndfile refuses a data chunk claiming more bytes
//   than the file holds, so it is shown the size the file holds. An ALAC
//   CAF cut inside its audio has lost its packet table too (encoders write
//   it after the audio), without which libsndfile plays nothing: the whole
//   packets are found by walking them (alac_packets.h), and libsndfile is
//   shown the file up to their end, followed by a packet table of ours.
// - 8SVX with an odd-sized BODY: libsndfile plays the pad byte after it as
//   one more sample. The sound is cut at the BODY's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mm/core/byte_source.h"
#include "mm/core/stream_format.h"

namespace mm {

struct ContainerFixes {
    // Bytes of the file shown to libsndfile changed.
    struct Patch {
        std::int64_t offset = 0;
        std::array<unsigned char, 8> bytes{};
        std::size_t size = 0;
    };
    std::vector<Patch> patches;
    // When not negative, libsndfile is shown only the file's first
    // `sourceShown` bytes, followed by `appended`.
    std::int64_t sourceShown = -1;
    std::vector<unsigned char> appended;
    // Why the container holds nothing to play; null when it may.
    const char* nothingToPlay = nullptr;
    // The 8SVX BODY's size in bytes and bytes per sample; -1 when not 8SVX.
    std::int64_t bodyBytes = -1;
    int bytesPerSample = 1;
    bool alacChannelOrder = false;

    // The length of the file as shown to libsndfile.
    std::int64_t shownSize(const ByteSource& source) const;
    // Reads up to `size` bytes of the file as shown, from `offset`. Returns
    // the count, 0 at the end, -1 on a read error; moves the source.
    std::int64_t read(ByteSource& source, std::int64_t offset, unsigned char* bytes, std::size_t size) const;
    // The number of frames the container holds, or -1 when libsndfile's
    // count stands.
    std::int64_t framesHeld(int channels) const;
    // Names the speakers of `format`'s channels where the container stores
    // them in an order of its own; leaves the usual order otherwise.
    void nameSpeakers(StreamFormat& format) const;
};

// Walks the chunks of a CAF or 8SVX file in `source` (anything else gets no
// fixes), and the ALAC packets of a CAF that has lost its packet table;
// reads only, and leaves the position anywhere.
ContainerFixes findContainerFixes(ByteSource& source);

}  // namespace mm
