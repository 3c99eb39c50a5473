#pragma once

// A Windows PE32+ image as the packing tool rewrites it: its headers as both programs read them
// (common/payload/pe_headers.h), with the sections in a list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/payload/pe_headers.h"

namespace installer::packing {

struct PeImage : PeHeaders {
  std::vector<PeSection> sections;  // their names in the bytes the image was read from

  const PeSection* section(std::string_view name) const;
};

// The image's headers, from its first bytes, which must outlive it; nothing when they are not a
// PE32+ image's or do not fit in `header`.
std::optional<PeImage> peImageOf(std::span<const unsigned char> header);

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
