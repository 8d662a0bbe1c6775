// Feeds arbitrary bytes to the SID tune's header check, which the
// recogniser and the decoder share, and checks that what it accepts holds
// together: data that fits the C64's memory, an init routine inside it, a
// start song among the songs. An accepted tune is then opened and its
// first block played, so libsidplayfp meets every header we let through.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mm/decode/sid/sid_decoder.h"
#include "mm/decode/sid/sid_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mm::sid::Header header;
    const char* why = nullptr;
    if (!mm::sid::parseHeader(data, size, static_cast<std::int64_t>(size), header, why)) {
        if (why == nullptr) __builtin_trap();
        return 0;
    }
    if (header.loadAddress + header.dataBytes > 0x10000 || header.dataBytes < 1) __builtin_trap();
    if (header.initAddress < header.loadAddress || header.initAddress >= header.loadAddress + header.dataBytes)
        __builtin_trap();
    if (header.startSong < 1 || header.startSong > header.songs || header.songs > 256) __builtin_trap();
    if (header.chips < 1 || header.chips > 3) __builtin_trap();

    mm::MemorySource source(data, size);
    mm::Error error;
    std::unique_ptr<mm::Decoder> decoder = mm::openSidDecoder(source, error);
    if (!decoder) {
        if (!error.failed()) __builtin_trap();
        return 0;
    }
    std::vector<float> frames(4096 * 2);
    if (decoder->read(frames.data(), 4096, error) > 4096) __builtin_trap();
    return 0;
}
