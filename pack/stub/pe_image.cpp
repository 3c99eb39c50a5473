#include "pack/stub/pe_image.h"

#include <algorithm>
#include <cstring>

#include "pack/stub/little_endian.h"

namespace installer::packing {
namespace {

constexpr std::size_t kSectionEntrySize = 40;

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

std::uint32_t peChecksum(std::span<const unsigned char> image, std::size_t checksumAt) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < image.size(); at += 2) {
    if (at == checksumAt || at == checksumAt + 2) continue;
    const std::uint64_t word = image[at] | (at + 1 < image.size() ? image[at + 1] << 8 : 0);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + image.size());
}

}  // namespace installer::packing
