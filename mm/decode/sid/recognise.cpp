// SID tunes, PSID and RSID, by their signature and a header that holds
// together (sid_header.h).
#include "mm/core/recognise.h"

#include <span>

#include "mm/decode/sid/sid_header.h"

namespace mm {
namespace {

int tune(const ProbeInput& input) {
    sid::Header header;
    const char* why = nullptr;
    return scoreIf(sid::parseHeader(input.head, input.headSize, input.source.size(), header, why), kScoreSignature);
}

}  // namespace

std::span<const DecoderRow> sidRows() {
    static constexpr DecoderRow kRows[] = {
        {"SID tune", "velto-sid", tune},
    };
    return kRows;
}

}  // namespace mm
