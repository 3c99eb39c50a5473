#include "tree/bytes_hash.h"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_SCALAR
#include <xxhash.h>

#include <vector>

namespace installer {
namespace {

// Whatever vectors the processor lends it, the hash is XXH3's own: the one the packer recorded.
// The sizes cross XXH3's short-input paths, a stripe (64 bytes), a block (1024) and more.
TEST(HashBytes, IsXxh3OnEveryPath) {
  std::vector<unsigned char> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  for (size_t size : {0, 1, 3, 16, 17, 128, 129, 240, 241, 1024, 1025, 65536 + 7, 1 << 20}) {
    EXPECT_EQ(XXH3_64bits(bytes.data(), size), hashBytes(bytes.data(), size)) << size;
  }
}

}  // namespace
}  // namespace installer
