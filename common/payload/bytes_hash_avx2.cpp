// The vector choice must come before the header's first inclusion.
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_AVX2
#include "common/payload/bytes_hash_avx2.h"

#include <xxhash.h>

namespace installer {

uint64_t hashBytesAvx2(const void* data, size_t size) { return XXH3_64bits(data, size); }

void addBytesAvx2(XXH3_state_t* state, const void* data, size_t size) {
  XXH3_64bits_update(state, data, size);
}

}  // namespace installer
