#pragma once

// The headers of a Windows PE32+ image, as far as recognising a stub and rewriting its resources
// need them. They are read where they stand, with nothing copied: the installer reads its own.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"
#include "common/payload/image_extent.h"
#include "common/payload/tree.h"

namespace installer {

// All 0 where the bytes hold no PE32+ headers (not an optional, as ImageExtent is not).
struct PeHeaders {
  std::size_t optionalAt = 0;  // the optional header
  std::size_t sectionsAt = 0, sectionCount = 0;
  std::uint32_t sectionAlignment = 0, fileAlignment = 0;
  std::uint64_t symbolsAt = 0, symbolCount = 0;  // the COFF symbol table, then the string table

  bool found() const { return optionalAt != 0; }
  std::uint64_t symbolsEnd() const { return symbolsAt + symbolCount * 18; }
};

struct PeSection {
  std::string_view
      name;  // in the headers' bytes, as the table spells it: a long name stays "/<offset>"
  std::uint32_t virtualSize, virtualAddress, rawSize, rawAt;
  std::size_t headerAt;  // of its entry in the section table
};

// Offsets in the optional header of PE32+.
inline constexpr std::size_t kInitializedDataAt = 8, kImageSizeAt = 56, kChecksumAt = 64,
                             kDataDirectoriesAt = 112;
inline constexpr int kResourceDirectory = 2, kSecurityDirectory = 4;

// The image's headers, from its first bytes; none found when they are not a PE32+ image's or do
// not fit in `header`.
PeHeaders peHeadersOf(std::span<const unsigned char> header);

// Section `index` (below `headers.sectionCount`) of the table in `header`, which `headers` were
// read from.
PeSection peSection(std::span<const unsigned char> header, const PeHeaders& headers,
                    std::size_t index);

// How much of a file of `fileSize` bytes the image accounts for, and where its mark lies; none
// found when the headers are not those of a whole image.
Result<ImageExtent> peExtent(std::span<const unsigned char> header, std::uint64_t fileSize,
                             const FileReader& read);

}  // namespace installer
