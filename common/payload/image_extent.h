#pragma once

// How far an executable's image goes, as its headers tell (pe_headers.h, elf_headers.h): the
// packing tool appends the payload after a stub's, so an installer's file that ends there is a
// stub with no patch.

#include <cstdint>

namespace installer {

// What the extent readers below give; all 0 for a file that holds no image they take, as no
// image ends at 0. (Not an optional: the installer reads its own, and each type of a value it
// returns costs its file debug information.)
struct ImageExtent {
  std::uint64_t end = 0;  // the file's bytes that the format accounts for; anything after was added
  // The section that holds the stub's mark (kStubMarkSection); size 0 when there is none.
  std::uint64_t markAt = 0, markSize = 0;

  bool found() const { return end != 0; }
};

// The section the stubs keep their mark in: of its own, so that a program that merely holds the
// mark's text (the packing tool does) is not taken for a stub. Short enough for a PE section name.
inline constexpr char kStubMarkSection[] = ".pistub";

}  // namespace installer
