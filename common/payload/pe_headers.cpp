/*
 * Reads a PE32+ image's headers where they lie in the file's first bytes and works out how far the
 * image goes. peHeadersOf checks the MZ and PE signatures and the PE32+ magic, and that the
 * section table fits in `header`; peSection reads one entry of that table; peExtent walks every
 * entry and takes the furthest end of the headers, of any section's raw data and of the COFF
 * string table, noting the section that holds the stub's mark.
 */
#include "common/payload/pe_headers.h"

#include <algorithm>
#include <cstring>

#include "common/payload/little_endian.h"

namespace installer {
namespace {

constexpr std::size_t kSectionEntrySize = 40;

}  // namespace

PeHeaders peHeadersOf(std::span<const unsigned char> header) {
  if (header.size() < 0x40 || header[0] != 'M' || header[1] != 'Z') return {};
  const std::uint64_t pe = loadLE(header, 0x3C, 4);
  // `pe > size` is tested first so the subtraction cannot wrap; the rest must hold the signature,
  // the 20-byte file header and the optional header through its 16 data directories.
  if (pe > header.size() || header.size() - pe < 24 + kDataDirectoriesAt + 16 * 8 ||
      std::memcmp(header.data() + pe, "PE\0\0", 4) != 0 || loadLE(header, pe + 24, 2) != 0x20B)
    return {};
  PeHeaders headers;
  headers.optionalAt = pe + 24;
  headers.sectionsAt = headers.optionalAt + loadLE(header, pe + 20, 2);
  headers.sectionCount = loadLE(header, pe + 6, 2);
  headers.sectionAlignment = static_cast<std::uint32_t>(loadLE(header, headers.optionalAt + 32, 4));
  headers.fileAlignment = static_cast<std::uint32_t>(loadLE(header, headers.optionalAt + 36, 4));
  headers.symbolsAt = loadLE(header, pe + 12, 4);
  headers.symbolCount = loadLE(header, pe + 16, 4);
  // Every peSection call relies on this bound to stay inside `header`.
  if (headers.sectionsAt + headers.sectionCount * kSectionEntrySize > header.size()) return {};
  return headers;
}

PeSection peSection(std::span<const unsigned char> header, const PeHeaders& headers,
                    std::size_t index) {
  const std::size_t at = headers.sectionsAt + index * kSectionEntrySize;
  const char* name = reinterpret_cast<const char*>(header.data() + at);
  // A name that fills all 8 bytes has no terminating zero.
  return {std::string_view(name, strnlen(name, 8)),
          static_cast<std::uint32_t>(loadLE(header, at + 8, 4)),
          static_cast<std::uint32_t>(loadLE(header, at + 12, 4)),
          static_cast<std::uint32_t>(loadLE(header, at + 16, 4)),
          static_cast<std::uint32_t>(loadLE(header, at + 20, 4)),
          at};
}

Result<ImageExtent> peExtent(std::span<const unsigned char> header, std::uint64_t fileSize,
                             const FileReader& read) {
  const PeHeaders headers = peHeadersOf(header);
  if (!headers.found()) return ImageExtent{};
  // Starting from the headers' size keeps an image without raw sections ending after its headers.
  ImageExtent extent{loadLE(header, headers.optionalAt + 60, 4)};  // the size of the headers
  for (std::size_t i = 0; i < headers.sectionCount; ++i) {
    const PeSection section = peSection(header, headers, i);
    if (section.rawSize != 0)
      extent.end =
          std::max<std::uint64_t>(extent.end, std::uint64_t{section.rawAt} + section.rawSize);
    if (section.name == kStubMarkSection)
      extent = {extent.end, section.rawAt, std::min(section.virtualSize, section.rawSize)};
  }
  if (headers.symbolsAt != 0) {
    // The string table follows the symbols, its size in its first four bytes.
    const std::uint64_t strings = headers.symbolsEnd();
    if (strings > fileSize || fileSize - strings < 4) return ImageExtent{};
    unsigned char size[4];
    if (auto got = read(strings, size); !got) return std::unexpected(got.error());
    // The string table's size counts its own 4 bytes, so this is where the table ends.
    extent.end = std::max(extent.end, strings + loadLE(size, 0, 4));
  }
  // Headers that claim more bytes than the file holds are not those of a whole image.
  if (extent.end > fileSize) return ImageExtent{};
  return extent;
}

}  // namespace installer
