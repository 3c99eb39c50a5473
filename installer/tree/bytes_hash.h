#pragma once

#include <cstddef>
#include <cstdint>

namespace installer {

// XXH3 (64 bits) of `size` bytes, with the CPU's widest vectors that the build knows: AVX2 where
// the processor and the system support it, SSE2 otherwise. The value is the same either way.
std::uint64_t hashBytes(const void* data, std::size_t size);

}  // namespace installer
