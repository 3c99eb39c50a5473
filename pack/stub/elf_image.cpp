/*
 * Finds how far a 64-bit little-endian ELF file's own bytes reach, and where its stub-mark section
 * lies. It reads the program and section header tables through the caller's reader. It takes the
 * furthest end of the section table, of every segment and of every section that occupies file
 * space. It looks each section's name up in the section-name table. A header that does not fit the
 * file yields no extent; only the reader's failures are errors.
 */
#include "pack/stub/elf_image.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "pack/stub/little_endian.h"

namespace installer::packing {
namespace {

constexpr std::uint64_t kSectionHeaderSize = 64, kProgramHeaderSize = 56, kNoBits = 8;
// Far more than the section names of any executable take; a larger table is no stub's.
constexpr std::uint64_t kNamesLimit = 1 << 16;

// `size` bytes at `at`, which must lie inside the file.
Result<std::optional<std::vector<unsigned char>>> bytesAt(std::uint64_t at, std::uint64_t size,
                                                          std::uint64_t fileSize,
                                                          const FileReader& read) {
  // The subtraction keeps at + size from overflowing; a range outside the file is nothing, not an
  // error.
  if (at > fileSize || size > fileSize - at) return std::nullopt;
  std::vector<unsigned char> bytes(size);
  if (auto got = read(at, bytes); !got) return std::unexpected(got.error());
  return bytes;
}

}  // namespace

Result<std::optional<ImageExtent>> elfExtent(std::span<const unsigned char> header,
                                             std::uint64_t fileSize, const FileReader& read) {
  // 64 bits (class 2), little-endian (data 1).
  if (header.size() < 64 || std::memcmp(header.data(), "\177ELF\2\1", 6) != 0) return std::nullopt;
  const std::uint64_t programAt = loadLE(header, 0x20, 8), sectionsAt = loadLE(header, 0x28, 8);
  const std::uint64_t programCount = loadLE(header, 0x38, 2), count = loadLE(header, 0x3C, 2),
                      namesIndex = loadLE(header, 0x3E, 2);
  // The fixed field offsets read below assume 56-byte program and 64-byte section entries;
  // namesIndex must name an existing section.
  if (loadLE(header, 0x36, 2) != kProgramHeaderSize ||
      loadLE(header, 0x3A, 2) != kSectionHeaderSize || namesIndex >= count)
    return std::nullopt;
  // The counts are 16-bit fields, so these products stay small (at most 65535 × 64 bytes).
  auto program = bytesAt(programAt, programCount * kProgramHeaderSize, fileSize, read);
  auto sections = bytesAt(sectionsAt, count * kSectionHeaderSize, fileSize, read);
  if (!program) return std::unexpected(program.error());
  if (!sections) return std::unexpected(sections.error());
  if (!*program || !*sections) return std::nullopt;
  // The extent starts at the end of the section table: sections at 0x1000 with 10 entries give
  // 0x1280.
  ImageExtent extent{sectionsAt + count * kSectionHeaderSize};
  for (std::uint64_t i = 0; i < programCount; ++i) {
    const std::size_t at = i * kProgramHeaderSize;
    const std::uint64_t offset = loadLE(**program, at + 8, 8), size = loadLE(**program, at + 32, 8);
    if (offset > fileSize || size > fileSize - offset) return std::nullopt;
    extent.end = std::max(extent.end, offset + size);
  }
  const std::size_t namesAt = namesIndex * kSectionHeaderSize;
  const std::uint64_t namesSize = loadLE(**sections, namesAt + 32, 8);
  if (namesSize > kNamesLimit) return std::nullopt;
  auto names = bytesAt(loadLE(**sections, namesAt + 24, 8), namesSize, fileSize, read);
  if (!names) return std::unexpected(names.error());
  if (!*names) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>((*names)->data()), (*names)->size());
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = i * kSectionHeaderSize;
    const std::uint64_t offset = loadLE(**sections, at + 24, 8),
                        size = loadLE(**sections, at + 32, 8);
    // Type 8 (no bits) sections take no file bytes, so their offset and size count for nothing.
    if (loadLE(**sections, at + 4, 4) == kNoBits) continue;
    if (offset > fileSize || size > fileSize - offset) return std::nullopt;
    extent.end = std::max(extent.end, offset + size);
    const std::uint64_t name = loadLE(**sections, at, 4);
    // When no terminator follows, npos - name makes substr take the rest of the table; a later
    // section of the same name overwrites the mark.
    if (name < text.size() && text.substr(name, text.find('\0', name) - name) == kStubMarkSection)
      extent.markAt = offset, extent.markSize = size;
  }
  return extent;
}

}  // namespace installer::packing
