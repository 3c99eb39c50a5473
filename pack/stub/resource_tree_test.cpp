/*
 * Checks the resource section writer against the layout resource compilers produce, and checks
 * that the reader gives back what the writer wrote, sorted by type, id and language, and refuses
 * sections it cannot read. It also reads a version resource with its own block walker, readBlocks,
 * to check what versionResource writes from versionInfoOf's output: the strings, the fixed file
 * information and the translation. The small helpers turn text into bytes and read little-endian
 * words, so expected values can be given as plain numbers.
 */
#include "pack/stub/resource_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pack/stub/version_resource.h"

namespace installer::packing {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Reads a little-endian 32-bit word. The top byte is widened to 32 bits before its shift because a
// byte promotes to int, where a shift by 24 could reach the sign bit.
std::uint32_t at(const Bytes& bytes, size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         std::uint32_t{bytes[offset + 3]} << 24;
}

TEST(ResourceTree, LaysOutOneResourceAsResourceCompilersDo) {
  // Each directory is a 16-byte header plus one 8-byte entry, so the root, type and id directories
  // sit at 0, 24 and 48, the 16-byte data entry at 72, and the data at 88. At offset 12 of each
  // directory, the low half holds the named count (0) and the high half the numbered count (1).
  const Bytes section = resourceSection({{kManifestResource, 1, 0x409, bytesOf("<xml/>")}}, 0x5000);
  // Three directories of one entry each, the data entry, the data at offset 88.
  const std::vector<std::pair<size_t, std::uint32_t>> words = {
      {12, 1 << 16},          // the root: one numbered entry
      {16, 24},               // RT_MANIFEST
      {20, 0x80000000 | 24},  // its directory
      {24 + 12, 1 << 16},
      {40, 1},
      {44, 0x80000000 | 48},
      {48 + 12, 1 << 16},
      {64, 0x409},
      {68, 72},           // the data entry
      {72, 0x5000 + 88},  // the data's address when loaded
      {76, 6},
  };
  // The section ends where the six data bytes end: the last data is not padded out to a multiple
  // of 8.
  ASSERT_EQ(88u + 6, section.size());
  for (const auto& [offset, value] : words) EXPECT_EQ(value, at(section, offset)) << offset;
  EXPECT_EQ("<xml/>", std::string(section.begin() + 88, section.end()));
}

TEST(ResourceTree, ReadsBackWhatItWroteInOrder) {
  const std::vector<Resource> resources = {
      {kVersionResource, 1, 0x409, bytesOf("version")},
      {kIconResource, 2, 0x409, bytesOf("second image, 21 b")},
      {kManifestResource, 1, 0x409, bytesOf("manifest")},
      {kIconResource, 1, 0x409, bytesOf("first")},
      {kIconGroupResource, 1, 0x409, bytesOf("group")},
  };
  const Bytes section = resourceSection(resources, 0x62000);
  // Sorted by type, then by id: the icons (type 3) with ids 1 and 2, then the group (14), the
  // version (16) and the manifest (24), whatever order they were given in.
  const std::vector<Resource> expected = {resources[3], resources[1], resources[4], resources[0],
                                          resources[2]};
  EXPECT_EQ(std::optional(expected), resourcesOf(section, 0x62000));
  // Loaded elsewhere, its addresses point outside it.
  EXPECT_EQ(std::nullopt, resourcesOf(section, 0x63000));
}

TEST(ResourceTree, RefusesASectionItCannotRead) {
  Bytes named = resourceSection({{kManifestResource, 1, 0x409, bytesOf("m")}}, 0);
  // Sets the low byte of the root's count of named entries; the reader takes only numbered
  // entries.
  named[12] = 1;  // a named entry
  const Bytes whole = resourceSection({{kManifestResource, 1, 0x409, bytesOf("m")}}, 0);
  // Three sections: an empty one, the one with a named entry, and one cut at 80 bytes, which is
  // inside the 16-byte data entry at 72 and before the data at 88.
  for (const Bytes& section : {Bytes{}, named, Bytes(whole.begin(), whole.begin() + 80)})
    EXPECT_EQ(std::nullopt, resourcesOf(section, 0)) << section.size();
}

// The blocks of a version resource, read the way the format describes them, written
// independently of the writer: each text value by its path of keys.
void readBlocks(const Bytes& bytes, size_t offset, size_t end, const std::u16string& path,
                std::map<std::u16string, std::u16string>& texts, size_t& fixedAt) {
  // Each block starts with three 16-bit words (its length, its value's length and its type),
  // followed by its key. The loop stops once no full header fits before `end`.
  while (offset + 6 <= end) {
    const size_t length = bytes[offset] | bytes[offset + 1] << 8;
    const size_t valueLength = bytes[offset + 2] | bytes[offset + 3] << 8;
    const bool text = bytes[offset + 4] == 1;
    size_t at = offset + 6;
    std::u16string key;
    for (; bytes[at] | bytes[at + 1]; at += 2) key += char16_t(bytes[at] | bytes[at + 1] << 8);
    // Skips the key's 2-byte terminator and rounds up to a multiple of 4, which is where the value
    // starts.
    at = (at + 2 + 3) / 4 * 4;
    // A text value's length counts UTF-16 units, terminator included; a binary value's length
    // counts bytes.
    const size_t valueSize = text ? 2 * valueLength : valueLength;
    if (text && valueLength > 0) {
      std::u16string value;
      // Reads valueLength - 1 units, leaving out the terminator. A character outside the BMP, such
      // as the emoji, stays two units, as it is in the u"" literals it is compared with.
      for (size_t i = 0; i + 1 < valueLength; ++i)
        value += char16_t(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
      texts[path + u"/" + key] = value;
    } else if (key == u"VS_VERSION_INFO") {
      fixedAt = at;
    }
    // Children start after the value, rounded up to 4, and end where the block's own length ends.
    readBlocks(bytes, (at + valueSize + 3) / 4 * 4, offset + length, path + u"/" + key, texts,
               fixedAt);
    // The next sibling starts at this block's length, rounded up to 4.
    offset = (offset + length + 3) / 4 * 4;
  }
}

TEST(VersionResource, HoldsTheTeamsStringsInUtf16) {
  const Identity identity{{}, "翻訳パッチ", "汉化组 😀", "2.5.13", std::nullopt};
  const Bytes resource = versionResource(versionInfoOf(identity, "out/My Patch.exe"));
  std::map<std::u16string, std::u16string> texts;
  size_t fixedAt = 0;
  readBlocks(resource, 0, resource.size(), u"", texts, fixedAt);
  const std::u16string table = u"/VS_VERSION_INFO/StringFileInfo/040904B0/";
  const std::map<std::u16string, std::u16string> expected = {
      {table + u"CompanyName", u"汉化组 😀"},      {table + u"FileDescription", u"翻訳パッチ"},
      {table + u"FileVersion", u"2.5.13"},        {table + u"InternalName", u"My Patch"},
      {table + u"LegalCopyright", u"© 汉化组 😀"}, {table + u"OriginalFilename", u"My Patch.exe"},
      {table + u"ProductName", u"翻訳パッチ"},    {table + u"ProductVersion", u"2.5.13"},
  };
  EXPECT_TRUE(expected == texts);
  // 6 header bytes plus 32 bytes for "VS_VERSION_INFO" and its terminator make 38, which rounds up
  // to 40.
  ASSERT_EQ(40u, fixedAt);
  EXPECT_EQ(0xFEEF04BDu, at(resource, fixedAt));
  // 2.5.13 is stored as 2<<16|5 in the high word at +8 and 13<<16|0 in the low word at +12; the
  // missing fourth number counts as 0.
  EXPECT_EQ(2u << 16 | 5, at(resource, fixedAt + 8));
  EXPECT_EQ(13u << 16, at(resource, fixedAt + 12));
  // The root block's length, its first 16-bit word, covers the whole resource.
  EXPECT_EQ(resource.size(), resource[0] | resource[1] << 8u);
  // The translation it lists: US English, UTF-16.
  EXPECT_EQ(0x04B00409u, at(resource, resource.size() - 4));
}

// With no --team no company and no copyright holder: the project names no one for a team.
TEST(VersionResource, TakesTheDescriptionAndTheProjectsDefaults) {
  // Only a description is given: no name, team or version.
  const Identity identity{{}, std::nullopt, std::nullopt, std::nullopt, "説明"};
  const VersionInfo info = versionInfoOf(identity, "x.exe");
  EXPECT_EQ((VersionNumbers{1, 0, 0, 0}), info.numbers);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FileDescription", "説明"},
      {"FileVersion", "1.0.0"},
      {"InternalName", "x"},
      {"OriginalFilename", "x.exe"},
      {"ProductName", "Patch installer"},
      {"ProductVersion", "1.0.0"},
  };
  // Compared as a vector, so the strings must also come in this key order, with CompanyName and
  // LegalCopyright absent.
  EXPECT_EQ(expected, info.strings);
}

}  // namespace
}  // namespace installer::packing
