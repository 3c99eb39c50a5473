#pragma once

// The headers of a Windows PE32+ image, as far as the packing tool reads and rewrites them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/payload/tree.h"
#include "pack/stub/image_extent.h"

namespace installer::packing {

struct PeSection {
  std::string name;  // as the table spells it: a long name stays "/<offset>"
  std::uint32_t virtualSize, virtualAddress, rawSize, rawAt;
  std::size_t headerAt;  // of its entry in the section table
};

struct PeImage {
  std::size_t optionalAt;  // the optional header
  std::uint32_t sectionAlignment, fileAlignment;
  std::uint64_t symbolsAt, symbolCount;  // the COFF symbol table, which the string table follows
  std::vector<PeSection> sections;

  std::uint64_t symbolsEnd() const { return symbolsAt + symbolCount * 18; }
  const PeSection* section(std::string_view name) const;
};

// Offsets in the optional header of PE32+.
inline constexpr std::size_t kInitializedDataAt = 8, kImageSizeAt = 56, kChecksumAt = 64,
                             kDataDirectoriesAt = 112;
inline constexpr int kResourceDirectory = 2, kSecurityDirectory = 4;

// The image's headers, from its first bytes; nothing when they are not a PE32+ image's or do not
// fit in `header`.
std::optional<PeImage> peImageOf(std::span<const unsigned char> header);

// How much of a file of `fileSize` bytes the image accounts for, and where its mark lies;
// nothing when the headers are not those of a whole image.
Result<std::optional<ImageExtent>> peExtent(std::span<const unsigned char> header,
                                            std::uint64_t fileSize, const FileReader& read);

// The checksum that linkers write into the optional header and that Windows checks of drivers
// (and security scanners of any program): the file's 16-bit words added up with their carries,
// that field taken as zero, plus the file's size. Taken as the file is written, front to back.
class PeChecksum {
 public:
  explicit PeChecksum(std::uint64_t checksumAt) : checksumAt_(checksumAt) {}

  // The file's next bytes.
  void add(std::span<const unsigned char> bytes);

  std::uint32_t value() const;

 private:
  void addWords(std::span<const unsigned char> bytes);

  std::uint64_t checksumAt_;
  std::uint64_t size_ = 0;
  std::uint64_t sum_ = 0;  // congruent to the words' sum modulo 0xFFFF, as their carries add up
};

}  // namespace installer::packing
