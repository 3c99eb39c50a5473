/*
 * Parses an .ico file into the directory entries and the distinct image bytes that an executable's
 * icon resources need. iconImages checks the header, with reserved 0 and type 1. It then checks
 * each 16-byte directory entry and keeps its first 12 bytes. Entries with the same offset and size
 * share one copied image. readIcon loads the whole file, bounded at 16 MB, and puts the path
 * before its errors.
 */
#include "pack/stub/icon_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "common/payload/little_endian.h"
#include "common/platform/platform.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

constexpr std::size_t kHeaderSize = 6, kEntrySize = 16;
// Far more than an icon of every size Windows shows takes.
constexpr std::size_t kLargestIcon = 16 << 20;

std::string imageOf(std::size_t index, std::size_t count) {
  return "image " + std::to_string(index + 1) + " of " + std::to_string(count);
}

bool isPngOrBitmap(std::span<const unsigned char> image) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (image.size() >= sizeof kPng && std::memcmp(image.data(), kPng, sizeof kPng) == 0) return true;
  // A bitmap starts with a BITMAPINFOHEADER whose first field, its own size, is 40.
  return image.size() >= 40 && loadLE(image, 0, 4) == 40;  // BITMAPINFOHEADER
}

}  // namespace

Result<Icon> iconImages(std::span<const unsigned char> file) {
  // Type 2, a cursor, is refused like any other type.
  if (file.size() < kHeaderSize || loadLE(file, 0, 2) != 0 || loadLE(file, 2, 2) != 1)
    return fail("not an icon (.ico) file");
  const std::size_t count = loadLE(file, 4, 2);
  if (count == 0) return fail("an icon file that holds no image");
  if (file.size() < kHeaderSize + count * kEntrySize)
    return fail("cut short: its list of images ends past the file's end");
  Icon icon;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> placed;  // image by its bytes
  std::uint64_t imagesSize = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    // Bytes 8 and 12 of an entry hold the image's size and offset; the check subtracts so that
    // they cannot overflow.
    const std::uint64_t size = loadLE(file, at + 8, 4), offset = loadLE(file, at + 12, 4);
    if (offset > file.size() || size > file.size() - offset)
      return fail("cut short: " + imageOf(i, count) + " ends past the file's end");
    const auto image = file.subspan(offset, size);
    if (!isPngOrBitmap(image)) return fail(imageOf(i, count) + " is neither a PNG nor a bitmap");
    Icon::Entry& entry = icon.entries.emplace_back();
    std::copy_n(file.begin() + at, entry.fields.size(), entry.fields.begin());
    auto [place, isNew] = placed.try_emplace({offset, size}, icon.images.size());
    entry.image = place->second;
    // Only a newly placed image adds to imagesSize, so 4000 entries naming one 4 MB image stay
    // within the limit.
    if (!isNew) continue;
    // Images that overlap without being one would each be copied whole.
    if ((imagesSize += size) > kLargestIcon)
      return fail("its images come to more than any icon's (16 MB at most)");
    icon.images.emplace_back(image.begin(), image.end());
  }
  return icon;
}

Result<Icon> readIcon(const fs::path& path) {
  if (platform::pathKind(utf8(path)) == platform::PathKind::Directory)
    return fileError(path, "a folder, not an icon (.ico) file");
  auto input = platform::openForReading(utf8(path), utf8(path));
  if (!input) return std::unexpected(input.error());
  // The buffer is capped, so a huge file allocates at most 16 MB; such a file is not read at all.
  std::vector<unsigned char> bytes(std::min<std::uint64_t>(input->size, kLargestIcon));
  const bool tooLarge = input->size > kLargestIcon;
  auto read = tooLarge ? Result<>() : platform::readAt(*input, 0, bytes, shownPath(path));
  // Closed before any return that follows, so the handle is released on every path past opening.
  platform::closeInput(*input);
  if (tooLarge) return fileError(path, "larger than any icon (16 MB at most)");
  if (!read) return std::unexpected(read.error());
  auto images = iconImages(bytes);
  if (!images) return fileError(path, images.error().message());
  return images;
}

}  // namespace installer::packing
