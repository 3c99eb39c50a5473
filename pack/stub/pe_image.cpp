#include "pack/stub/pe_image.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace installer::packing {
namespace {

// The checksum reads the file's words as they lie in memory.
static_assert(std::endian::native == std::endian::little);

}  // namespace

const PeSection* PeImage::section(std::string_view name) const {
  auto found = std::find_if(sections.begin(), sections.end(),
                            [&](const PeSection& s) { return s.name == name; });
  return found == sections.end() ? nullptr : &*found;
}

std::optional<PeImage> peImageOf(std::span<const unsigned char> header) {
  const PeHeaders headers = peHeadersOf(header);
  if (!headers.found()) return std::nullopt;
  PeImage image{headers, {}};
  for (std::size_t i = 0; i < headers.sectionCount; ++i)
    image.sections.push_back(peSection(header, headers, i));
  return image;
}

// Four words at a time: two 16-bit words w0 + w1 * 0x10000 are congruent to w0 + w1 modulo
// 0xFFFF, the modulus of adding with carries, so that 32-bit halves add up as their words do.
void PeChecksum::addWords(std::span<const unsigned char> bytes) {
  std::size_t i = 0;
  if (size_ % 2 == 1 && !bytes.empty()) sum_ += std::uint64_t{bytes[i++]} << 8;
  while (i + 8 <= bytes.size()) {
    // A megabyte adds less than 2^50, so that the sum never overflows.
    for (const std::size_t end = std::min(bytes.size(), i + (1 << 20)); i + 8 <= end; i += 8) {
      std::uint64_t words;
      std::memcpy(&words, bytes.data() + i, sizeof words);
      sum_ += (words & 0xFFFFFFFF) + (words >> 32);
    }
    sum_ = (sum_ & 0xFFFFFFFF) + (sum_ >> 32);
  }
  for (; i < bytes.size(); ++i) sum_ += std::uint64_t{bytes[i]} << ((size_ + i) % 2 * 8);
  size_ += bytes.size();
}

void PeChecksum::add(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const std::uint64_t fieldEnd = checksumAt_ + 4;
    const bool inField = size_ >= checksumAt_ && size_ < fieldEnd;
    const std::uint64_t until = inField ? fieldEnd : size_ < checksumAt_ ? checksumAt_ : UINT64_MAX;
    const auto part =
        bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), until - size_)));
    if (inField) {
      size_ += part.size();  // taken as zeros
    } else {
      addWords(part);
    }
    bytes = bytes.subspan(part.size());
  }
}

std::uint32_t PeChecksum::value() const {
  std::uint64_t sum = sum_;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size_);
}

}  // namespace installer::packing
