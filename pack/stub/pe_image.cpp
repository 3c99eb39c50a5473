#include "pack/stub/pe_image.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pack/stub/little_endian.h"

namespace installer::packing {
namespace {

constexpr std::size_t kSectionEntrySize = 40;

// The checksum reads the file's words as they lie in memory.
static_assert(std::endian::native == std::endian::little);

}  // namespace

const PeSection* PeImage::section(std::string_view name) const {
  auto found = std::find_if(sections.begin(), sections.end(),
                            [&](const PeSection& s) { return s.name == name; });
  return found == sections.end() ? nullptr : &*found;
}

std::optional<PeImage> peImageOf(std::span<const unsigned char> header) {
  if (header.size() < 0x40 || header[0] != 'M' || header[1] != 'Z') return std::nullopt;
  const std::uint64_t pe = loadLE(header, 0x3C, 4);
  if (pe > header.size() || header.size() - pe < 24 + kDataDirectoriesAt + 16 * 8 ||
      std::memcmp(header.data() + pe, "PE\0\0", 4) != 0 || loadLE(header, pe + 24, 2) != 0x20B)
    return std::nullopt;
  PeImage image;
  image.optionalAt = pe + 24;
  image.sectionAlignment = static_cast<std::uint32_t>(loadLE(header, image.optionalAt + 32, 4));
  image.fileAlignment = static_cast<std::uint32_t>(loadLE(header, image.optionalAt + 36, 4));
  image.symbolsAt = loadLE(header, pe + 12, 4);
  image.symbolCount = loadLE(header, pe + 16, 4);
  const std::uint64_t count = loadLE(header, pe + 6, 2);
  const std::uint64_t table = image.optionalAt + loadLE(header, pe + 20, 2);
  if (table + count * kSectionEntrySize > header.size()) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = table + i * kSectionEntrySize;
    const char* name = reinterpret_cast<const char*>(header.data() + at);
    image.sections.push_back({std::string(name, strnlen(name, 8)),
                              static_cast<std::uint32_t>(loadLE(header, at + 8, 4)),
                              static_cast<std::uint32_t>(loadLE(header, at + 12, 4)),
                              static_cast<std::uint32_t>(loadLE(header, at + 16, 4)),
                              static_cast<std::uint32_t>(loadLE(header, at + 20, 4)), at});
  }
  return image;
}

Result<std::optional<ImageExtent>> peExtent(std::span<const unsigned char> header,
                                            std::uint64_t fileSize, const FileReader& read) {
  const std::optional<PeImage> image = peImageOf(header);
  if (!image) return std::nullopt;
  ImageExtent extent{loadLE(header, image->optionalAt + 60, 4)};  // the size of the headers
  for (const PeSection& section : image->sections) {
    if (section.rawSize != 0)
      extent.end =
          std::max<std::uint64_t>(extent.end, std::uint64_t{section.rawAt} + section.rawSize);
    if (section.name == kStubMarkSection)
      extent = {extent.end, section.rawAt, std::min(section.virtualSize, section.rawSize)};
  }
  if (image->symbolsAt != 0) {
    // The string table follows the symbols, its size in its first four bytes.
    const std::uint64_t strings = image->symbolsEnd();
    if (strings > fileSize || fileSize - strings < 4) return std::nullopt;
    unsigned char size[4];
    if (auto got = read(strings, size); !got) return std::unexpected(got.error());
    extent.end = std::max(extent.end, strings + loadLE(size, 0, 4));
  }
  if (extent.end > fileSize) return std::nullopt;
  return extent;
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
