/*
 * Measures how far a 64-bit little-endian ELF stub reaches in its file, and where its mark section
 * lies. elfExtent reads the program header table and the section header table, then the
 * section-name table. It takes the largest end among the section table itself, every segment, and
 * every section that occupies file bytes. A header that does not fit the file, or has unexpected
 * entry sizes, gives an empty ImageExtent; only a failed read is an error.
 */
#include "common/payload/elf_headers.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/payload/little_endian.h"

namespace installer {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 64, kProgramHeaderSize = 56, kNoBits = 8;
// Far more than the section names of any executable take; a larger table is no stub's.
constexpr std::uint64_t kNamesLimit = 1 << 16;

// Reads into `bytes` the `size` bytes at `at`; false, reading nothing, where they do not lie inside
// the file.
Result<bool> readInside(std::uint64_t at, std::uint64_t size, std::uint64_t fileSize,
                        const FileReader& read, std::vector<unsigned char>& bytes) {
  // This is written as a subtraction so that a huge size cannot wrap around. With fileSize 100, at
  // 90 and size 2^64-5, the sum at + size would wrap to 85 and pass.
  if (at > fileSize || size > fileSize - at) return false;
  bytes.resize(size);
  if (auto got = read(at, bytes); !got) return std::unexpected(got.error());
  return true;
}

}  // namespace

Result<ImageExtent> elfExtent(std::span<const unsigned char> header, std::uint64_t fileSize,
                              const FileReader& read) {
  // 64 bits (class 2), little-endian (data 1).
  if (header.size() < 64 || std::memcmp(header.data(), "\177ELF\2\1", 6) != 0) return ImageExtent{};
  const std::uint64_t programAt = loadLE(header, 0x20, 8), sectionsAt = loadLE(header, 0x28, 8);
  const std::uint64_t programCount = loadLE(header, 0x38, 2), count = loadLE(header, 0x3C, 2),
                      namesIndex = loadLE(header, 0x3E, 2);
  // Entries of any other size would move the fields read below, so such a file counts as no stub.
  if (loadLE(header, 0x36, 2) != kProgramHeaderSize ||
      loadLE(header, 0x3A, 2) != kSectionHeaderSize || namesIndex >= count)
    return ImageExtent{};
  std::vector<unsigned char> program, sections, names;
  // Both counts come from 2-byte fields, at most 65535, so these products cannot overflow.
  auto inside = readInside(programAt, programCount * kProgramHeaderSize, fileSize, read, program);
  if (inside && *inside)
    inside = readInside(sectionsAt, count * kSectionHeaderSize, fileSize, read, sections);
  if (!inside) return std::unexpected(inside.error());
  if (!*inside) return ImageExtent{};
  // The section table's own end is the starting point; the loops below can only raise it.
  ImageExtent extent{sectionsAt + count * kSectionHeaderSize};
  for (std::uint64_t i = 0; i < programCount; ++i) {
    const std::size_t at = i * kProgramHeaderSize;
    const std::uint64_t offset = loadLE(program, at + 8, 8), size = loadLE(program, at + 32, 8);
    if (offset > fileSize || size > fileSize - offset) return ImageExtent{};
    extent.end = std::max(extent.end, offset + size);
  }
  const std::size_t namesAt = namesIndex * kSectionHeaderSize;
  const std::uint64_t namesSize = loadLE(sections, namesAt + 32, 8);
  if (namesSize > kNamesLimit) return ImageExtent{};
  inside = readInside(loadLE(sections, namesAt + 24, 8), namesSize, fileSize, read, names);
  if (!inside) return std::unexpected(inside.error());
  if (!*inside) return ImageExtent{};
  const std::string_view text(reinterpret_cast<const char*>(names.data()), names.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = i * kSectionHeaderSize;
    const std::uint64_t offset = loadLE(sections, at + 24, 8), size = loadLE(sections, at + 32, 8);
    // Sections of type 8 (SHT_NOBITS, such as .bss) occupy no file bytes, so they are neither
    // bounds-checked nor counted.
    if (loadLE(sections, at + 4, 4) == kNoBits) continue;
    if (offset > fileSize || size > fileSize - offset) return ImageExtent{};
    extent.end = std::max(extent.end, offset + size);
    const std::uint64_t name = loadLE(sections, at, 4);
    // If the name has no terminating zero, find returns npos and substr takes the rest of the
    // table. When several sections carry the mark's name, the last one wins.
    if (name < text.size() && text.substr(name, text.find('\0', name) - name) == kStubMarkSection)
      extent.markAt = offset, extent.markSize = size;
  }
  return extent;
}

}  // namespace installer
