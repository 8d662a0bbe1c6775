// File I/O handles. A handle owns a FileSource; the program only probes with
// it, so the layer offers open and close and nothing more.
#include <cstring>
#include <memory>
#include <new>

#include "mm/core/byte_source.h"
#include "mm/core/trace.h"
#include "mm/multimedia.h"

struct MmioFile {
    std::unique_ptr<mm::FileSource> source;
};

MmioHandle mmioOpen(const char* fileName, MmioOpenInfo* info, std::uint32_t openFlags) {
    mm::traceStart();
    if (fileName == nullptr) {
        mm::trace("mmioOpen: no file name");
        return nullptr;
    }
    if (info != nullptr || openFlags != kMmioRead) {
        mm::trace("mmioOpen %s: only read access (flags %u, no open information) is offered", fileName,
                  static_cast<unsigned>(kMmioRead));
        return nullptr;
    }
    mm::Error error;
    auto source = mm::FileSource::open(fileName, error);
    if (!source) {
        mm::trace("mmioOpen: %s", error.reason);
        return nullptr;
    }
    auto* file = new (std::nothrow) MmioFile;
    if (file == nullptr) return nullptr;
    file->source = std::move(source);
    return file;
}

std::uint16_t mmioClose(MmioHandle handle, std::uint16_t closeFlags) {
    if (handle == nullptr || closeFlags != 0) return kMmioCloseFailed;
    delete handle;
    return 0;
}
