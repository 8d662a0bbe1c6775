#include "mm/core/recognise.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mm/core/module_abi.h"
#include "mm/core/module_loader.h"
#include "mm/core/trace.h"

namespace mm {
namespace {

bool probeWithModule(const DecoderRow& row, const ProbeInput& input) {
    Error error;
    auto probe = reinterpret_cast<ProbeFunction>(moduleSymbol(row.module, VELTO_PROBE_SYMBOL, error));
    if (probe == nullptr) {
        trace("recognise: %s", error.reason);
        return false;
    }
    return probe(input.head, input.headSize, input.source.size());
}

// "ID3", major version 2 to 4, and a size of four 7-bit bytes.
constexpr std::size_t kId3HeaderBytes = 10;

}  // namespace

bool ProbeInput::has(std::size_t offset, const void* magic, std::size_t length) const {
    return headSize >= offset + length && std::memcmp(head + offset, magic, length) == 0;
}

bool ProbeInput::readAt(std::int64_t offset, void* buffer, std::size_t size) const {
    if (offset >= 0 && static_cast<std::uint64_t>(offset) + size <= headSize) {
        std::memcpy(buffer, head + offset, size);
        return true;
    }
    return source.seek(offset) && source.readFully(buffer, size) == static_cast<std::int64_t>(size);
}

std::int64_t skipId3v2Tags(const ProbeInput& input, std::int64_t offset) {
    unsigned char header[kId3HeaderBytes];
    while (input.readAt(offset, header, sizeof header) && std::memcmp(header, "ID3", 3) == 0 && header[3] >= 2 &&
           header[3] <= 4 && header[4] != 0xFF) {
        std::int64_t size = 0;
        for (int i = 6; i < 10; ++i) {
            if (header[i] & 0x80) return offset;  // not a size of 7-bit bytes: no tag
            size = size << 7 | header[i];
        }
        bool hasFooter = header[3] == 4 && (header[5] & 0x10) != 0;
        offset += static_cast<std::int64_t>(kId3HeaderBytes) * (hasFooter ? 2 : 1) + size;
    }
    return offset;
}

const DecoderRow* recogniseFile(ByteSource& source, Error& error) {
    unsigned char head[kProbeHeadBytes];
    std::int64_t got = source.readFully(head, sizeof head);
    if (got < 0) {
        fail(error, kMciReadFailed, "cannot read the file");
        return nullptr;
    }
    ProbeInput input{head, static_cast<std::size_t>(got), source};
    const DecoderRow* found = nullptr;
    for (const DecoderRow& row : decoderRows()) {
        bool match = row.recognise != nullptr ? row.recognise(input) : probeWithModule(row, input);
        if (match) {
            found = &row;
            break;
        }
    }
    source.seek(0);
    if (found == nullptr) {
        // Each kind once, though several rows may share one.
        std::vector<std::string_view> named;
        std::string kinds;
        for (const DecoderRow& row : decoderRows()) {
            if (std::find(named.begin(), named.end(), row.kind) != named.end()) continue;
            named.push_back(row.kind);
            kinds += (kinds.empty() ? "" : ", ") + std::string(row.kind);
        }
        fail(error, kMciUnsupportedContent, "not a file of any kind that plays (%s)", kinds.c_str());
    }
    return found;
}

}  // namespace mm
