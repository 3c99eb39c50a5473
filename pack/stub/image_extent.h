#pragma once

// What recognising a stub needs of an executable's headers.

#include <cstdint>

namespace installer::packing {

struct ImageExtent {
  std::uint64_t end = 0;  // the file's bytes that the format accounts for; anything after was added
  // The section that holds the stub's mark (kStubMarkSection); size 0 when there is none.
  std::uint64_t markAt = 0, markSize = 0;
};

// The section the stubs keep their mark in: of its own, so that a program that merely holds the
// mark's text (the packing tool does) is not taken for a stub. Short enough for a PE section name.
inline constexpr char kStubMarkSection[] = ".pistub";

}  // namespace installer::packing
