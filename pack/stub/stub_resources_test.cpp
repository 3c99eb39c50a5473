/*
 * Builds a small PE32+ image by hand with imageOf, runs withIdentity on it, and reads the result
 * back through peImageOf and resourcesOf. One test grows the resource section past its page and
 * checks that the sections, the symbol table and the header fields move by the right amounts.
 * Another checks that the restore installer's section fits the installer's span and, pasted over
 * it, yields the restore icon, the restore version and the stub's manifest. The last two check the
 * restore installer's version strings with and without a team's identity, and that an empty
 * identity leaves the stub's bytes unchanged.
 */
#include "pack/stub/stub_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/payload/little_endian.h"
#include "pack/stub/icon_file.h"
#include "pack/stub/pe_image.h"
#include "pack/stub/resource_tree.h"
#include "pack/stub/restore_icon.h"
#include "pack/stub/version_resource.h"

namespace installer::packing {
namespace {

using Bytes = std::vector<unsigned char>;

// The PE signature sits at 0x40; the optional header follows its 4 bytes and the 20-byte file
// header; the section table follows the 240-byte PE32+ optional header with its 16 data
// directories.
constexpr std::size_t kPe = 0x40, kOptional = kPe + 24, kSections = kOptional + 240;

struct Section {
  const char* name;
  std::uint32_t virtualAddress, rawAt;
  Bytes bytes;
};

// A PE32+ image laid out as the stub's link lays it out: code, the resources, the relocations,
// debug information, then the symbol table and its string table. Its checksum is set, as the
// stub's link sets it.
Bytes imageOf(const std::vector<Section>& sections, std::uint32_t symbolsAt) {
  // Leaves room after symbolsAt for one 18-byte symbol record and the string table's 4-byte
  // length.
  Bytes image(symbolsAt + 18 + 4);
  image[0] = 'M', image[1] = 'Z';
  // The DOS header's pointer to the PE signature.
  storeLE(image, 0x3C, 4, kPe);
  std::copy_n("PE\0\0", 4, image.begin() + kPe);
  // The file header: machine x64, the section count, the symbol table's offset with one symbol,
  // and the optional header's size.
  storeLE(image, kPe + 4, 2, 0x8664);
  storeLE(image, kPe + 6, 2, sections.size());
  storeLE(image, kPe + 12, 4, symbolsAt);
  storeLE(image, kPe + 16, 4, 1);
  storeLE(image, kPe + 20, 2, 240);
  // The optional header: PE32+, 0x800 bytes of initialized data, section alignment 0x1000, file
  // alignment 0x200, an image size of 0x5000 and headers of 0x400.
  storeLE(image, kOptional, 2, 0x20B);
  storeLE(image, kOptional + kInitializedDataAt, 4, 0x800);
  storeLE(image, kOptional + 32, 4, 0x1000);
  storeLE(image, kOptional + 36, 4, 0x200);
  storeLE(image, kOptional + kImageSizeAt, 4, 0x5000);
  storeLE(image, kOptional + 60, 4, 0x400);
  storeLE(image, kOptional + 108, 4, 16);
  // The resource directory (index 2) is at 0x2000 with sections[1]'s length, so sections[1] must
  // be the resources; the relocation directory (index 5) is at 0x3000 with 8 bytes.
  storeLE(image, kOptional + kDataDirectoriesAt + 2 * 8, 4, 0x2000);
  storeLE(image, kOptional + kDataDirectoriesAt + 2 * 8 + 4, 4, sections[1].bytes.size());
  storeLE(image, kOptional + kDataDirectoriesAt + 5 * 8, 4, 0x3000);
  storeLE(image, kOptional + kDataDirectoriesAt + 5 * 8 + 4, 4, 8);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t at = kSections + 40 * i;
    std::copy_n(sections[i].name, std::strlen(sections[i].name), image.begin() + at);
    // In each 40-byte section header, the virtual size is the bytes' length and the raw size is
    // always 0x200, so each section's bytes must fit in 0x200 and raw offsets must be at least
    // that far apart.
    storeLE(image, at + 8, 4, sections[i].bytes.size());
    storeLE(image, at + 12, 4, sections[i].virtualAddress);
    storeLE(image, at + 16, 4, 0x200);
    storeLE(image, at + 20, 4, sections[i].rawAt);
    std::copy(sections[i].bytes.begin(), sections[i].bytes.end(),
              image.begin() + sections[i].rawAt);
  }
  // A marker byte in the symbol record, used to find the record again after it moves.
  image[symbolsAt] = 's';
  storeLE(image, symbolsAt + 18, 4, 4);  // an empty string table
  storeLE(image, kOptional + kChecksumAt, 4, 0x1234);
  return image;
}

std::uint32_t at(const Bytes& image, std::size_t offset) {
  return static_cast<std::uint32_t>(loadLE(image, offset, 4));
}

// A description long enough that the resources outgrow their page: what follows them moves a
// page on in memory and by the new section's size in the file, and the headers say so.
TEST(StubResources, MovesWhatFollowsTheResourcesAndSaysSoInTheHeaders) {
  const Bytes manifest = {'<', 'x', '/', '>'};
  const Bytes reloc = {1, 2, 3, 4, 5, 6, 7, 8}, debug = {'d', 'e', 'b', 'u', 'g'};
  const Bytes stub = imageOf(
      {{".text", 0x1000, 0x400, {0xC3}},
       {".rsrc", 0x2000, 0x600, resourceSection({{kManifestResource, 1, 0x409, manifest}}, 0x2000)},
       {".reloc", 0x3000, 0x800, reloc},
       {"/4", 0x4000, 0xA00, debug}},
      0xC00);
  Identity identity;
  // 3000 characters take 6000 bytes in UTF-16, more than the 0x1000 page the section had, but the
  // section stays within two pages.
  identity.description = std::string(3000, 'x');
  auto made = withIdentity(std::vector<char>(stub.begin(), stub.end()), "stub.exe", identity,
                           "out/My Patch.exe", false);
  ASSERT_TRUE(made) << made.error().message();
  // Without undo there is no restore section.
  EXPECT_EQ(0u, made->restore.span);
  const Bytes image(made->image.begin(), made->image.end());
  const std::optional<PeImage> pe = peImageOf(image);
  ASSERT_TRUE(pe);
  const PeSection& resources = pe->sections[1];
  const std::uint32_t rawSize = resources.rawSize;
  ASSERT_GT(resources.virtualSize, 0x1000u);
  ASSERT_LE(resources.virtualSize, 0x2000u);
  EXPECT_EQ(0u, rawSize % 0x200);
  EXPECT_LE(resources.virtualSize, rawSize);
  // The file shift: the new raw size minus the 0x200 the section had before.
  const std::int64_t moved = std::int64_t{rawSize} - 0x200;
  struct Row {
    std::size_t section;
    std::uint32_t virtualAddress, rawAt;
    const Bytes& bytes;
  } rows[] = {{2, 0x4000, 0x800, reloc}, {3, 0x5000, 0xA00, debug}};
  for (const Row& row : rows) {
    const PeSection& s = pe->sections[row.section];
    EXPECT_EQ(row.virtualAddress, s.virtualAddress) << s.name;
    EXPECT_EQ(row.rawAt + moved, s.rawAt) << s.name;
    EXPECT_TRUE(std::equal(row.bytes.begin(), row.bytes.end(), image.begin() + s.rawAt)) << s.name;
  }
  // The symbol table, and with it the end of the file, move by the same file shift.
  EXPECT_EQ(0xC00 + moved, pe->symbolsAt);
  EXPECT_EQ(image.size(), stub.size() + moved);
  EXPECT_EQ('s', image[pe->symbolsAt]);
  // SizeOfImage grows by one page, from 0x5000 to 0x6000; initialized data grows by the file
  // shift.
  EXPECT_EQ(0x6000u, at(image, kOptional + kImageSizeAt));
  EXPECT_EQ(0x800 + moved, at(image, kOptional + kInitializedDataAt));
  // The resource directory keeps its address and takes the new length; the relocation directory
  // moves with its section to 0x4000.
  EXPECT_EQ(0x2000u, at(image, kOptional + kDataDirectoriesAt + 2 * 8));
  EXPECT_EQ(resources.virtualSize, at(image, kOptional + kDataDirectoriesAt + 2 * 8 + 4));
  EXPECT_EQ(0x4000u, at(image, kOptional + kDataDirectoriesAt + 5 * 8));
  // The manifest as it was, and the version information that names the output.
  auto list = resourcesOf(std::span(image).subspan(resources.rawAt, resources.virtualSize), 0x2000);
  ASSERT_TRUE(list);
  // The version resource (type 16) sorts before the manifest (type 24).
  ASSERT_EQ(2u, list->size());
  EXPECT_EQ((Resource{kVersionResource, 1, 0x409,
                      versionResource(versionInfoOf(identity, "out/My Patch.exe"))}),
            (*list)[0]);
  EXPECT_EQ((Resource{kManifestResource, 1, 0x409, manifest}), (*list)[1]);
}

// With undo, the restore installer's resources: its own icon and version information beside the
// stub's manifest, in a section of the installer's length, which the installer puts in place of
// its own (the bytes the payload holds, then zeros) in an image whose headers stay the same.
TEST(StubResources, PreparesTheRestoreInstallersOwnResources) {
  const Bytes manifest = {'<', 'x', '/', '>'};
  const Bytes stub = imageOf(
      {{".text", 0x1000, 0x400, {0xC3}},
       {".rsrc", 0x2000, 0x600, resourceSection({{kManifestResource, 1, 0x409, manifest}}, 0x2000)},
       {".reloc", 0x3000, 0x800, {1, 2, 3, 4}}},
      0xA00);
  // No identity but with undo: the installer's own resources stay exactly as the stub's, while a
  // restore section is still made.
  const Identity none;
  auto made = withIdentity(std::vector<char>(stub.begin(), stub.end()), "stub.exe", none,
                           "out/P.exe", true);
  ASSERT_TRUE(made) << made.error().message();
  const Bytes image(made->image.begin(), made->image.end());
  const RestoreResources& restore = made->restore;
  const std::optional<PeImage> pe = peImageOf(image);
  ASSERT_TRUE(pe);
  const PeSection& resources = pe->sections[1];
  EXPECT_EQ(resources.rawAt, restore.at);
  // The span is the installer section's virtual size, the padded length both sections share.
  EXPECT_EQ(resources.virtualSize, restore.span);
  ASSERT_LE(restore.section.size(), restore.span);
  auto own = resourcesOf(std::span(image).subspan(resources.rawAt, resources.virtualSize), 0x2000);
  ASSERT_TRUE(own);
  EXPECT_EQ((std::vector<Resource>{{kManifestResource, 1, 0x409, manifest}}), *own);
  // Does what the installer does: zeroes the span, then copies the trimmed section over it.
  Bytes restored = image;
  std::fill_n(restored.begin() + restore.at, restore.span, 0);
  std::copy(restore.section.begin(), restore.section.end(), restored.begin() + restore.at);
  // Everything before the section, headers included, is the same in the pasted image as in the
  // installer's.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + restore.at, restored.begin()));
  auto list = resourcesOf(std::span(restored).subspan(restore.at, restore.span), 0x2000);
  ASSERT_TRUE(list);
  const std::vector<std::vector<unsigned char>> icon = iconImages(restoreIcon())->images;
  // The icon's images, then its group, the version and the manifest, following type order 3, 14,
  // 16, 24.
  ASSERT_EQ(icon.size() + 3, list->size());
  for (std::size_t i = 0; i < icon.size(); ++i)
    EXPECT_EQ((Resource{kIconResource, static_cast<std::uint32_t>(i + 1), 0x409, icon[i]}),
              (*list)[i]);
  EXPECT_EQ(kIconGroupResource, (*list)[icon.size()].type);
  EXPECT_EQ((Resource{kVersionResource, 1, 0x409,
                      versionResource(restoreVersionInfoOf(none, "out/P.exe"))}),
            (*list)[icon.size() + 1]);
  EXPECT_EQ((Resource{kManifestResource, 1, 0x409, manifest}), list->back());
}

// What the restore installer shows: the patch's name, team and version, a description of its own,
// and the file name it is written under.
TEST(StubResources, DescribesTheRestoreInstaller) {
  Identity team;
  team.name = "Sakura English patch";
  team.team = "Sakura Translations";
  team.version = "1.2";
  team.description = "English translation of Sakura";
  struct Case {
    Identity identity;
    std::vector<std::pair<std::string, std::string>> strings;
  } cases[] = {
      {Identity{},
       {{"FileDescription", "Restores the game's files from before the patch"},
        {"FileVersion", "1.0.0"},
        {"InternalName", "Restore MyPatch-1.2"},
        {"OriginalFilename", "Restore MyPatch-1.2.exe"},
        {"ProductName", "Patch installer"},
        {"ProductVersion", "1.0.0"}}},
      {team,
       {{"CompanyName", "Sakura Translations"},
        {"FileDescription", "Restores the game's files from before Sakura English patch"},
        {"FileVersion", "1.2"},
        {"InternalName", "Restore MyPatch-1.2"},
        {"LegalCopyright", "© Sakura Translations"},
        {"OriginalFilename", "Restore MyPatch-1.2.exe"},
        {"ProductName", "Sakura English patch"},
        {"ProductVersion", "1.2"}}},
  };
  // The restore installer's names come from the output's stem with "Restore " in front, and ".EXE"
  // comes out as ".exe". A given version stays as written (1.2), while the defaults are 1.0.0 and
  // "Patch installer". Without a name, the description ends in "the patch".
  for (const Case& c : cases) {
    EXPECT_EQ(c.strings, restoreVersionInfoOf(c.identity, "out/MyPatch-1.2.EXE").strings);
  }
}

TEST(StubResources, LeavesTheStubAsItIsWithoutAnIdentity) {
  // Not a valid image: with no identity and no undo, stubFor returns the bytes without parsing
  // them.
  const std::vector<char> bytes = {'M', 'Z', 'a', 'n', 'y'};
  auto stub = stubFor({StubKind::Windows, bytes}, "stub.exe", {}, "out.exe", false);
  ASSERT_TRUE(stub);
  EXPECT_EQ(bytes, stub->image);
}

}  // namespace
}  // namespace installer::packing
