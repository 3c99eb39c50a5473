#pragma once

// Numbers as executable and icon formats store them: little-endian, at any byte offset.

#include <cstddef>
#include <cstdint>
#include <span>

namespace installer {

// The `size`-byte number at `at`; the caller has checked that it lies inside `bytes`.
inline std::uint64_t loadLE(std::span<const unsigned char> bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

inline void storeLE(std::span<unsigned char> bytes, std::size_t at, int size, std::uint64_t value) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace installer
