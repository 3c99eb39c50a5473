/*
 * Builds small PE32+ images byte by byte and checks readLinked and withStacks against them.
 * imageOf writes the headers, the section table, each section's bytes, then the COFF symbols and
 * their string table, in the order readLinked expects. linkedSections gives two loaded sections
 * followed by three debug sections. The tests read back the debug sections and the function
 * symbols, pack a .stacks section in their place and check the rewritten headers, size and
 * checksum, and check the message for each image that readLinked refuses.
 */
#include "stacks/linked_executable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/payload/little_endian.h"
#include "pack/stub/pe_image.h"

namespace installer::stacks {
namespace {

using Bytes = std::vector<unsigned char>;

// The PE header sits at 0x40, where offset 0x3C points. The optional header follows 24 bytes
// later, and the section table follows the 240-byte optional header whose size is stored at kPe +
// 20.
constexpr std::size_t kPe = 0x40, kOptional = kPe + 24, kSectionTable = kOptional + 240;
constexpr std::uint64_t kImageBase = 0x140000000;

// bytes must fit in 0x200: imageOf gives every section a raw size of 0x200 and copies bytes to
// rawAt, so a longer section would overrun the next one.
struct Section {
  std::string name;  // a long one goes into the string table
  std::uint32_t virtualAddress, rawAt;
  Bytes bytes;
};

// section is a 1-based index into the section table. auxiliaries counts the 18-byte records that
// follow the symbol and are left zero.
struct Symbol {
  std::string name;
  std::uint16_t section, type;
  std::uint32_t value;
  int auxiliaries = 0;
};

// A PE32+ image laid out as the linker lays out the installer: loaded sections, debug sections,
// then the symbol table and its string table; file alignment 0x200, section alignment 0x1000.
Bytes imageOf(const std::vector<Section>& sections, const std::vector<Symbol>& symbols) {
  // The string table's first four bytes hold its size, which is filled in at the end, so the first
  // string lands at offset 4.
  Bytes strings(4);
  auto stringAt = [&](const std::string& text) {
    const std::size_t at = strings.size();
    strings.insert(strings.end(), text.begin(), text.end());
    strings.push_back(0);
    return at;
  };
  // The file ends after the last section's 0x200 raw bytes, and never before 0x400, the header
  // size. For linkedSections, .debug_line at 0xC00 gives 0xE00.
  std::size_t end = 0x400;
  for (const Section& s : sections) end = std::max<std::size_t>(end, s.rawAt + 0x200);
  Bytes image(end);
  image[0] = 'M', image[1] = 'Z';
  storeLE(image, 0x3C, 4, kPe);
  std::memcpy(image.data() + kPe, "PE\0\0", 4);
  storeLE(image, kPe + 4, 2, 0x8664);
  storeLE(image, kPe + 6, 2, sections.size());
  storeLE(image, kPe + 20, 2, 240);
  storeLE(image, kOptional, 2, 0x20B);
  storeLE(image, kOptional + 24, 8, kImageBase);
  storeLE(image, kOptional + 32, 4, 0x1000);
  storeLE(image, kOptional + 36, 4, 0x200);
  storeLE(image, kOptional + 60, 4, 0x400);
  storeLE(image, kOptional + 108, 4, 16);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    const std::size_t at = kSectionTable + 40 * i;
    // A name longer than eight bytes is written as a slash and its decimal offset into the string
    // table; .debug_abbrev, the first long name, becomes "/4".
    const std::string name = s.name.size() > 8 ? "/" + std::to_string(stringAt(s.name)) : s.name;
    std::memcpy(image.data() + at, name.data(), name.size());
    storeLE(image, at + 8, 4, s.bytes.size());
    storeLE(image, at + 12, 4, s.virtualAddress);
    storeLE(image, at + 16, 4, 0x200);
    storeLE(image, at + 20, 4, s.rawAt);
    std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + s.rawAt);
  }
  // The symbol table pointer: the symbols start right after the last section's raw data, so the
  // file ends with them and their strings.
  storeLE(image, kPe + 12, 4, image.size());
  std::size_t count = 0;
  for (const Symbol& symbol : symbols) {
    Bytes entry(18 * (1 + symbol.auxiliaries));
    if (symbol.name.size() <= 8)
      std::memcpy(entry.data(), symbol.name.data(), symbol.name.size());
    else
      storeLE(entry, 4, 4, stringAt(symbol.name));
    // A long name leaves bytes 0 to 3 zero and puts its string offset in bytes 4 to 7, which tells
    // it apart from a short name.
    storeLE(entry, 8, 4, symbol.value);
    storeLE(entry, 12, 2, symbol.section);
    storeLE(entry, 14, 2, symbol.type);
    entry[17] = static_cast<unsigned char>(symbol.auxiliaries);
    image.insert(image.end(), entry.begin(), entry.end());
    // The header's count includes auxiliary records, so a reader steps over them by count rather
    // than reading them as symbols.
    count += 1 + symbol.auxiliaries;
  }
  storeLE(image, kPe + 16, 4, count);
  storeLE(strings, 0, 4, strings.size());
  image.insert(image.end(), strings.begin(), strings.end());
  storeLE(image, kOptional + kChecksumAt, 4, 1);  // set, so made again
  return image;
}

const Bytes kCode(0x30, 0xC3), kRelocations(0x10, 0xAA);

// Two loaded sections, then three debug sections, in both file and address order, each one page
// above the last.
std::vector<Section> linkedSections() {
  return {{".text", 0x1000, 0x400, kCode},
          {".reloc", 0x2000, 0x600, kRelocations},
          {".debug_info", 0x3000, 0x800, Bytes(0x20, 1)},
          {".debug_abbrev", 0x4000, 0xA00, Bytes(0x08, 2)},
          {".debug_line", 0x5000, 0xC00, Bytes(0x10, 3)}};
}

// Only the symbols of type 0x20 come back as functions. The .text symbol, with its auxiliary
// record, and the data symbol are skipped. Each address is the image base plus .text's virtual
// address 0x1000 plus the symbol's value, e.g. 0x140001010 for main.
TEST(LinkedExecutable, ReadsTheDebugSectionsAndTheFunctionSymbols) {
  const Bytes file = imageOf(linkedSections(), {{"main", 1, 0x20, 0x10},
                                                {".text", 1, 0, 0, 1},
                                                {"_ZN9installer11releaseFileEv", 1, 0x20, 0x20},
                                                {"data", 2, 0, 0x4}});
  auto linked = readLinked(file);
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(2u, linked->loadedSections);
  EXPECT_EQ(Bytes(0x20, 1), Bytes(linked->dwarf.info.begin(), linked->dwarf.info.end()));
  EXPECT_EQ(Bytes(0x08, 2),
            Bytes(linked->dwarf.abbreviations.begin(), linked->dwarf.abbreviations.end()));
  EXPECT_EQ(Bytes(0x10, 3), Bytes(linked->lines.begin(), linked->lines.end()));
  ASSERT_EQ(2u, linked->functions.size());
  EXPECT_EQ("main", linked->functions[0].name);
  EXPECT_EQ(kImageBase + 0x1010, linked->functions[0].address);
  EXPECT_EQ("_ZN9installer11releaseFileEv", linked->functions[1].name);
  EXPECT_EQ(kImageBase + 0x1020, linked->functions[1].address);
}

TEST(LinkedExecutable, PutsTheStacksInPlaceOfTheDebugInformationAndTheSymbols) {
  const Bytes file = imageOf(linkedSections(), {{"main", 1, 0x20, 0x10}});
  auto linked = readLinked(file);
  ASSERT_TRUE(linked) << linked.error().message();
  // 0x234 is not a multiple of either alignment. The raw size becomes 0x400, the virtual size
  // stays 0x234, and the image size becomes 0x3000 + 0x1000.
  const Bytes stacks(0x234, 0x5A);
  const Bytes packed = withStacks(file, *linked, stacks);

  ASSERT_EQ(0x800u + 0x400, packed.size());  // after .reloc, two file alignments of it
  EXPECT_TRUE(std::equal(file.begin() + 0x400, file.begin() + 0x800, packed.begin() + 0x400))
      << "the loaded sections' bytes";
  EXPECT_TRUE(std::equal(stacks.begin(), stacks.end(), packed.begin() + 0x800));
  const auto image = packing::peImageOf(packed);
  ASSERT_TRUE(image);
  ASSERT_EQ(3u, image->sections.size());
  // Index 2 is where .debug_info's entry stood: the new section takes the first debug section's
  // slot.
  const PeSection& section = image->sections[2];
  EXPECT_EQ(".stacks", section.name);
  EXPECT_EQ(0x234u, section.virtualSize);
  EXPECT_EQ(0x3000u, section.virtualAddress);
  EXPECT_EQ(0x400u, section.rawSize);
  EXPECT_EQ(0x800u, section.rawAt);
  EXPECT_EQ(0x42000040u, loadLE(packed, section.headerAt + 36, 4));
  EXPECT_EQ(Bytes(40, 0),
            Bytes(packed.begin() + section.headerAt + 40, packed.begin() + section.headerAt + 80))
      << "the next debug section's entry, cleared";
  // With the symbols and strings removed from the end, the header's pointer to them and their
  // count are zeroed.
  EXPECT_EQ(0u, image->symbolsAt);
  EXPECT_EQ(0u, image->symbolCount);
  EXPECT_EQ(0x4000u, loadLE(packed, kOptional + kImageSizeAt, 4));
  // The checksum is computed over the packed file with its own field skipped, so a match shows it
  // was recomputed rather than left at the 1 that imageOf wrote.
  packing::PeChecksum checksum(kOptional + kChecksumAt);
  checksum.add(packed);
  EXPECT_EQ(checksum.value(), loadLE(packed, kOptional + kChecksumAt, 4));
}

// Each file fails with its exact message: zero bytes with no MZ; only the two loaded sections;
// .rsrc after the debug sections; one byte past the string table.
TEST(LinkedExecutable, RefusesAnImageItCannotRewrite) {
  std::vector<Section> noDebug = linkedSections();
  noDebug.resize(2);
  std::vector<Section> loadedAfterDebug = linkedSections();
  loadedAfterDebug.push_back({".rsrc", 0x6000, 0xE00, Bytes(8, 4)});
  Bytes appended = imageOf(linkedSections(), {});
  appended.push_back(0);
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  } cases[] = {
      {"no image", Bytes(0x400, 0), "not a PE32+ image"},
      {"no debug information", imageOf(noDebug, {}), "has no debug information"},
      {"a section after the debug information", imageOf(loadedAfterDebug, {}),
       "has sections among or after its debug information: .rsrc"},
      {"bytes after the string table", appended, "does not end with its symbol table"},
  };
  for (const Case& c : cases) {
    auto linked = readLinked(c.file);
    ASSERT_FALSE(linked) << c.what;
    EXPECT_EQ(c.error, linked.error().message()) << c.what;
  }
}

}  // namespace
}  // namespace installer::stacks
