#pragma once

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL  // header-only: the program needs no shared library
#include <xxhash.h>

namespace installer {

// XXH3 (64 bits) with the CPU's widest vectors that the build knows: AVX2 where the processor and
// the system support it, SSE2 otherwise. The value is the same either way.
std::uint64_t hashBytes(const void* data, std::size_t size);

// The same hash of bytes that come piece by piece, as from a file read in parts.
class BytesHash {
 public:
  BytesHash();
  void add(const void* data, std::size_t size);
  std::uint64_t value() const;

 private:
  XXH3_state_t state_;
};

}  // namespace installer
