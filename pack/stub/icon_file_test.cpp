#include "pack/stub/icon_file.h"

#include <gtest/gtest.h>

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
std::string icon(const std::vector<std::string>& images, int count, int type = 1) {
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

Result<std::vector<IconImage>> imagesOf(const std::string& file) {
  return iconImages({reinterpret_cast<const unsigned char*>(file.data()), file.size()});
}

TEST(IconFile, RefusesWhatIsNoWholeIconInOneLine) {
  const std::string whole = icon({kPng}, 1);
  struct Row {
    const char* what;
    std::string file;
    std::string said;
  } rows[] = {
      {"an empty file", "", "not an icon (.ico) file"},
      {"a PNG", kPng, "not an icon (.ico) file"},
      {"a cursor", icon({kPng}, 1, 2), "not an icon (.ico) file"},
      {"no image", icon({}, 0), "an icon file that holds no image"},
      {"a directory cut short", icon({kPng}, 2).substr(0, 6 + 16 + 8),
       "cut short: its list of images ends past the file's end"},
      {"an image cut short", whole.substr(0, whole.size() - 1),
       "cut short: image 1 of 1 ends past the file's end"},
      {"an image of something else", icon({kBitmap, "GIF89a"}, 2),
       "image 2 of 2 is neither a PNG nor a bitmap"},
      {"a bitmap cut short of its header", icon({kBitmap.substr(0, 20)}, 1),
       "image 1 of 1 is neither a PNG nor a bitmap"},
  };
  for (const Row& row : rows) {
    auto images = imagesOf(row.file);
    ASSERT_FALSE(images) << row.what;
    EXPECT_EQ(row.said, images.error().message()) << row.what;
  }
}

TEST(IconFile, HandsOutEachImageWithItsEntry) {
  auto images = imagesOf(icon({kBitmap, kPng}, 2));
  ASSERT_TRUE(images) << images.error().message();
  ASSERT_EQ(2u, images->size());
  for (size_t i = 0; i < 2; ++i) {
    const std::string& bytes = i == 0 ? kBitmap : kPng;
    const std::string entry = icon({kBitmap, kPng}, 2).substr(6 + 16 * i, 12);
    EXPECT_EQ(entry, std::string((*images)[i].entry.begin(), (*images)[i].entry.end())) << i;
    EXPECT_EQ(bytes, std::string((*images)[i].bytes.begin(), (*images)[i].bytes.end())) << i;
  }
}

}  // namespace
}  // namespace installer::packing
