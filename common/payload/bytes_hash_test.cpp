// The reference is XXH3 with no vectors at all, which must come before the header's first use.
#define XXH_INLINE_ALL
#define XXH_VECTOR XXH_SCALAR
#include "common/payload/bytes_hash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <vector>

namespace installer {
namespace {

// Whatever vectors the processor lends it, the hash is XXH3's own: the one the packer recorded,
// whether the bytes come at once or in pieces. The sizes cross XXH3's short-input paths, a
// stripe (64 bytes), a block (1024) and its internal buffer (256).
TEST(HashBytes, IsXxh3OnEveryPath) {
  std::vector<unsigned char> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
  for (size_t size : {0, 1, 3, 16, 17, 128, 129, 240, 241, 1024, 1025, 65536 + 7, 1 << 20}) {
    const std::uint64_t expected = XXH3_64bits(bytes.data(), size);
    EXPECT_EQ(expected, hashBytes(bytes.data(), size)) << size;
    for (size_t piece : {1, 100, 256, 4096}) {
      BytesHash pieces;
      for (size_t at = 0; at < size; at += piece)
        pieces.add(&bytes[at], std::min(piece, size - at));
      EXPECT_EQ(expected, pieces.value()) << size << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace installer
