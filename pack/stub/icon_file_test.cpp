#include "pack/stub/icon_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace installer::packing {
namespace {

std::string le(std::uint32_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a PNG";
const std::string kBitmap = le(40, 4) + std::string(36, 'b');

// An icon file's header and directory for `images`, placed one after the other after it; `count`
// is what the header says.
std::string iconFile(const std::vector<std::string>& images, int count, int type = 1) {
  std::string file = le(0, 2) + le(type, 2) + le(count, 2);
  std::uint32_t offset = 6 + 16 * images.size();
  for (size_t i = 0; i < images.size(); ++i) {
    // 16 and 32 pixels square, no palette, one plane, 32 bits.
    file += std::string(1, static_cast<char>(16 << i)) +
            std::string(1, static_cast<char>(16 << i)) + std::string(2, '\0') + le(1, 2) +
            le(32, 2) + le(images[i].size(), 4) + le(offset, 4);
    offset += images[i].size();
  }
  for (const std::string& image : images) file += image;
  return file;
}

Result<Icon> imagesOf(const std::string& file) {
  return iconImages({reinterpret_cast<const unsigned char*>(file.data()), file.size()});
}

TEST(IconFile, RefusesWhatIsNoWholeIconInOneLine) {
  const std::string whole = iconFile({kPng}, 1);
  struct Row {
    const char* what;
    std::string file;
    std::string said;
  } rows[] = {
      {"an empty file", "", "not an icon (.ico) file"},
      {"a PNG", kPng, "not an icon (.ico) file"},
      {"a cursor", iconFile({kPng}, 1, 2), "not an icon (.ico) file"},
      {"no image", iconFile({}, 0), "an icon file that holds no image"},
      {"a directory cut short", iconFile({kPng}, 2).substr(0, 6 + 16 + 8),
       "cut short: its list of images ends past the file's end"},
      {"an image cut short", whole.substr(0, whole.size() - 1),
       "cut short: image 1 of 1 ends past the file's end"},
      {"an image of something else", iconFile({kBitmap, "GIF89a"}, 2),
       "image 2 of 2 is neither a PNG nor a bitmap"},
      {"a bitmap cut short of its header", iconFile({kBitmap.substr(0, 20)}, 1),
       "image 1 of 1 is neither a PNG nor a bitmap"},
  };
  for (const Row& row : rows) {
    auto images = imagesOf(row.file);
    ASSERT_FALSE(images) << row.what;
    EXPECT_EQ(row.said, images.error().message()) << row.what;
  }
}

TEST(IconFile, HandsOutEachImageWithItsEntry) {
  auto icon = imagesOf(iconFile({kBitmap, kPng}, 2));
  ASSERT_TRUE(icon) << icon.error().message();
  ASSERT_EQ(2u, icon->entries.size());
  ASSERT_EQ(2u, icon->images.size());
  for (size_t i = 0; i < 2; ++i) {
    const std::string& bytes = i == 0 ? kBitmap : kPng;
    const std::string entry = iconFile({kBitmap, kPng}, 2).substr(6 + 16 * i, 12);
    const Icon::Entry& found = icon->entries[i];
    EXPECT_EQ(entry, std::string(found.fields.begin(), found.fields.end())) << i;
    EXPECT_EQ(i, found.image) << i;
    EXPECT_EQ(bytes, std::string(icon->images[i].begin(), icon->images[i].end())) << i;
  }
}

// An icon file whose directory lists `count` entries of one image of `size` bytes, each at its
// start, each `cut` bytes shorter than the one before: a cut of 0 makes every entry name the same
// bytes.
std::string sharedImage(std::size_t count, std::size_t size, std::size_t cut) {
  std::string file = le(0, 2) + le(1, 2) + le(count, 2);
  for (std::size_t i = 0; i < count; ++i)
    file += std::string("\x20\x20\0\0", 4) + le(1, 2) + le(32, 2) + le(size - i * cut, 4) +
            le(6 + 16 * count, 4);
  std::string image = kPng;
  image.resize(size, 'p');
  return file + image;
}

// Entries that name one image make one image, however many they are; images that overlap
// without being one are each whole, and bounded as an icon file is.
TEST(IconFile, HoldsAnImageThatEntriesShareOnce) {
  auto shared = imagesOf(sharedImage(4000, 4 << 20, 0));
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(4000u, shared->entries.size());
  EXPECT_EQ(1u, shared->images.size());
  EXPECT_TRUE(std::all_of(shared->entries.begin(), shared->entries.end(),
                          [](const Icon::Entry& entry) { return entry.image == 0; }));

  auto overlapping = imagesOf(sharedImage(4, 5 << 20, 1));
  ASSERT_FALSE(overlapping);
  EXPECT_EQ("its images come to more than any icon's (16 MB at most)",
            overlapping.error().message());
}

}  // namespace
}  // namespace installer::packing
