#include "tree/bytes_hash.h"

#define XXH_INLINE_ALL  // header-only: the program needs no shared library
#include <xxhash.h>

#include "tree/bytes_hash_avx2.h"

namespace installer {

std::uint64_t hashBytes(const void* data, std::size_t size) {
  // Also asks whether the system saves the AVX registers, without which they cannot be used.
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2 ? hashBytesAvx2(data, size) : XXH3_64bits(data, size);
}

}  // namespace installer
