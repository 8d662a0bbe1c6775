#include "mm/core/address_space.h"

#include <sys/mman.h>

namespace mm {

bool hasFreeAddressSpace(std::size_t bytes) {
    // An inaccessible, unbacked mapping counts against the address-space
    // limit exactly as the library's own allocations would, and costs no
    // memory.
    void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes);
    return true;
}

}  // namespace mm
