/*
 * Checks version parsing against a table of accepted and refused texts.
 */
#include "pack/stub/identity.h"

#include <gtest/gtest.h>

namespace installer::packing {
namespace {

// Rows cover the limits: four parts and 65535 accepted, five parts and 65536 refused. Leading
// zeros are dropped ("007.1"), while empty parts, letters, spaces and signs are refused.
TEST(Identity, TakesVersionsOfOneToFourNumbersUpTo65535) {
  struct Row {
    const char* version;
    std::optional<VersionNumbers> numbers;
  } rows[] = {
      {"2", VersionNumbers{2, 0, 0, 0}},
      {"2.5.13", VersionNumbers{2, 5, 13, 0}},
      {"1.2.3.4", VersionNumbers{1, 2, 3, 4}},
      {"65535.0.0.65535", VersionNumbers{65535, 0, 0, 65535}},
      {"007.1", VersionNumbers{7, 1, 0, 0}},
      {"", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"65536", std::nullopt},
      {"99999999999", std::nullopt},
      {"1..2", std::nullopt},
      {".1", std::nullopt},
      {"1.", std::nullopt},
      {"v1.2", std::nullopt},
      {"1.2 beta", std::nullopt},
      {"-1", std::nullopt},
  };
  // Each failure names its row's version text.
  for (const Row& row : rows) EXPECT_EQ(row.numbers, versionNumbers(row.version)) << row.version;
}

}  // namespace
}  // namespace installer::packing
