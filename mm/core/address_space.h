// A guard for libraries that do not check their allocations (FluidSynth
// loading a soundfont, libsoxr building a converter): they crash where an
// allocation fails, so they are called only while room is left.
#pragma once

#include <cstddef>

namespace mm {

// True when `bytes` of address space can still be reserved, as under
// `ulimit -v`. Reserves nothing: the probe is released at once.
bool hasFreeAddressSpace(std::size_t bytes);

}  // namespace mm
