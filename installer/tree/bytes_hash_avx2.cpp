/*
 * XXH3 built with AVX2 vectors, which hashBytes calls where the processor supports them.
 */
#include "tree/bytes_hash_avx2.h"

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include <xxhash.h>

namespace installer {

uint64_t hashBytesAvx2(const void* data, size_t size) { return XXH3_64bits(data, size); }

}  // namespace installer
