/*
 * Tests for a file by opening it for reading and closing it.
 */
#include "media/media.h"
#include "mm/multimedia.h"

int fileExists(const char* name) {
    MmioHandle handle = mmioOpen(name, nullptr, kMmioRead);
    if (handle == nullptr) return 0;
    mmioClose(handle, 0);
    return 1;
}
