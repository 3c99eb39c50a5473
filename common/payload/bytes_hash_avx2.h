#pragma once

#include <stddef.h>
#include <stdint.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace installer {

// XXH3 (64 bits) with AVX2 instructions: only for a processor that has them. Their source is the
// one file built for AVX2, and includes nothing of the C++ library, whose inline functions
// built for AVX2 could otherwise be picked for the rest of the program.
uint64_t hashBytesAvx2(const void* data, size_t size);
void addBytesAvx2(XXH3_state_t* state, const void* data, size_t size);

}  // namespace installer
