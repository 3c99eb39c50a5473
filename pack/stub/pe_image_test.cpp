#include "pack/stub/pe_image.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/harness/pe_files.h"

namespace installer::packing {
namespace {

// Fed in pieces of any size, at any parity and across the checksum field, the checksum is the
// whole file's, as the tests' own reckoning of it in 32-bit words has it.
TEST(PeChecksum, IsTheWholeFilesHoweverItIsWritten) {
  std::mt19937 random(3);
  for (std::size_t size : {std::size_t{0x100}, std::size_t{0x101}, std::size_t{(3 << 20) + 7}}) {
    std::string file(size, '\0');
    for (char& c : file) c = static_cast<char>(random());
    file[0x3C] = 0x40, file[0x3D] = file[0x3E] = file[0x3F] = 0;  // the checksum at 0x40 + 88
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{87}, size}) {
      PeChecksum checksum(0x40 + 88);
      for (std::size_t at = 0; at < size; at += piece) {
        const std::string part = file.substr(at, piece);
        checksum.add({reinterpret_cast<const unsigned char*>(part.data()), part.size()});
      }
      EXPECT_EQ(harness::checksumOfWholeFile(file), checksum.value())
          << size << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace installer::packing
