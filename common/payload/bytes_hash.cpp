#include "common/payload/bytes_hash.h"

#include "common/payload/bytes_hash_avx2.h"

namespace installer {
namespace {

// Also asks whether the system saves the AVX registers, without which they cannot be used.
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace

std::uint64_t hashBytes(const void* data, std::size_t size) {
  return hasAvx2() ? hashBytesAvx2(data, size) : XXH3_64bits(data, size);
}

BytesHash::BytesHash() {
  XXH3_INITSTATE(&state_);
  XXH3_64bits_reset(&state_);
}

void BytesHash::add(const void* data, std::size_t size) {
  if (hasAvx2()) {
    addBytesAvx2(&state_, data, size);
  } else {
    XXH3_64bits_update(&state_, data, size);
  }
}

std::uint64_t BytesHash::value() const { return XXH3_64bits_digest(&state_); }

}  // namespace installer
