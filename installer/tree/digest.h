#pragma once

// The checksum that the packer records for a packed tree and the installer checks before it
// writes anything. Both sides feed it the same entries in table order.

#include <cstdint>
#include <string_view>

#include "tree/bytes_hash.h"

namespace installer {

// XXH3 of everything the installer uses of a tree: the payload's size, and each entry's name,
// kind, children and size, and each file's contents through its own hash, so that the packer can
// hash a file while it copies it.
class TreeDigest {
 public:
  TreeDigest(std::uint64_t entryCount, std::uint64_t payloadSize) {
    XXH3_INITSTATE(&state_);
    XXH3_64bits_reset(&state_);
    addNumber(entryCount);
    addNumber(payloadSize);
  }

  void addEntry(std::string_view name, bool isDir, std::uint32_t firstChild,
                std::uint32_t childCount, std::uint64_t dataSize, std::uint64_t dataHash) {
    addNumber(name.size());
    XXH3_64bits_update(&state_, name.data(), name.size());
    addNumber(isDir);
    addNumber(firstChild);
    addNumber(childCount);
    addNumber(dataSize);
    addNumber(dataHash);
  }

  std::uint64_t value() const { return XXH3_64bits_digest(&state_); }

  static std::uint64_t ofBytes(const void* data, std::size_t size) { return hashBytes(data, size); }

 private:
  void addNumber(std::uint64_t number) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
    XXH3_64bits_update(&state_, bytes, sizeof bytes);
  }

  XXH3_state_t state_;
};

}  // namespace installer
