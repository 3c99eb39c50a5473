// The version information of built Windows programs, read back the way Explorer reads it: the
// first translation the file lists, then each string of that language's block; and their icon
// and manifest, read as Windows reads a file's resources.

#include <gtest/gtest.h>
#include <windows.h>

// After windows.h, which it needs.
#include <imagehlp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace installer::harness {
namespace {

class VersionInfo {
 public:
  explicit VersionInfo(const std::filesystem::path& file) {
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    if (size == 0) return;
    data_.resize(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data_.data())) data_.clear();
  }

  const VS_FIXEDFILEINFO* fixed() const {
    void* value;
    UINT length;
    if (data_.empty() || !VerQueryValueW(data_.data(), L"\\", &value, &length)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  std::optional<std::string> text(const wchar_t* name) const {
    struct Translation {
      WORD language, codePage;
    };
    void* value;
    UINT length;
    if (data_.empty() ||
        !VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation)) {
      return std::nullopt;
    }
    const auto* first = static_cast<const Translation*>(value);
    wchar_t query[128];
    std::swprintf(query, sizeof query / sizeof query[0], L"\\StringFileInfo\\%04x%04x\\%ls",
                  first->language, first->codePage, name);
    if (!VerQueryValueW(data_.data(), query, &value, &length) || length == 0) return std::nullopt;
    return narrowed(static_cast<const wchar_t*>(value));
  }

 private:
  std::vector<char> data_;
};

// A program's resources, loaded as data.
class Resources {
 public:
  explicit Resources(const std::filesystem::path& file)
      : module_(LoadLibraryExW(file.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Resources() {
    if (module_) FreeLibrary(module_);
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  // The bytes of resource `id` of `type`; nothing when there is none.
  std::optional<std::string> bytes(const wchar_t* type, int id) const {
    HRSRC found = module_ ? FindResourceW(module_, MAKEINTRESOURCEW(id), type) : nullptr;
    HGLOBAL loaded = found ? LoadResource(module_, found) : nullptr;
    if (!loaded) return std::nullopt;
    return std::string(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

// The images of an icon file, in its order, each as its directory entry places it.
std::vector<std::string> iconImages(const std::string& ico) {
  auto number = [&](size_t at, size_t size) {
    std::uint32_t value = 0;
    std::memcpy(&value, ico.data() + at, size);
    return value;
  };
  std::vector<std::string> images;
  for (std::uint32_t i = 0; i < number(4, 2); ++i)
    images.push_back(ico.substr(number(6 + 16 * i + 12, 4), number(6 + 16 * i + 8, 4)));
  return images;
}

struct Shown {
  const wchar_t* name;
  std::optional<std::string> expected;  // none: the file has no such string
};

void expectStrings(const VersionInfo& info, std::initializer_list<Shown> strings) {
  for (const Shown& s : strings) EXPECT_EQ(s.expected, info.text(s.name)) << narrowed(s.name);
}

TEST(VersionInformation, ShowsTheTeamsOwnPatch) {
  const VersionInfo info(std::filesystem::path(VERSIONED_INSTALLER));
  expectStrings(info, {
                          {L"FileDescription", "Sakura \"Spring\" 翻訳パッチ"},
                          {L"ProductName", "Sakura \"Spring\" 翻訳パッチ"},
                          {L"CompanyName", "汉化组 \\ Team"},
                          {L"LegalCopyright", "© 汉化组 \\ Team"},
                          {L"FileVersion", "2.5.13"},
                          {L"ProductVersion", "2.5.13"},
                          {L"InternalName", "versioned_installer"},
                          {L"OriginalFilename", "versioned_installer.exe"},
                      });
  const VS_FIXEDFILEINFO* fixed = info.fixed();
  ASSERT_NE(nullptr, fixed);
  EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
  EXPECT_EQ(std::make_pair(DWORD{2 << 16 | 5}, DWORD{13 << 16}),
            std::make_pair(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
  EXPECT_EQ(std::make_pair(DWORD{2 << 16 | 5}, DWORD{13 << 16}),
            std::make_pair(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
  EXPECT_EQ(DWORD{VFT_APP}, fixed->dwFileType);
}

// The icon Explorer shows is the team's: each entry of the icon group, as Windows reads it,
// names an icon resource that holds the image of that entry in the team's file, in the file's
// order; the manifest is still the project's.
TEST(VersionInformation, ShowsTheTeamsOwnIconAndKeepsTheManifest) {
  const Resources resources(std::filesystem::path(VERSIONED_INSTALLER));
  const std::string ico = contentsOf(std::filesystem::path(TEAM_ICON));
  const std::vector<std::string> images = iconImages(ico);
  ASSERT_EQ(2u, images.size());
  const auto group = resources.bytes(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_TRUE(group);
  ASSERT_EQ(6u + 14 * images.size(), group->size());
  for (size_t i = 0; i < images.size(); ++i) {
    const size_t entry = 6 + 14 * i;
    EXPECT_EQ(ico.substr(6 + 16 * i, 12), group->substr(entry, 12)) << i;
    const int id = static_cast<unsigned char>((*group)[entry + 12]) |
                   static_cast<unsigned char>((*group)[entry + 13]) << 8;
    const auto icon = resources.bytes(MAKEINTRESOURCEW(3), id);  // RT_ICON
    ASSERT_TRUE(icon) << i;
    EXPECT_TRUE(*icon == images[i])
        << i << ": " << icon->size() << " bytes, not " << images[i].size();
  }
  EXPECT_FALSE(resources.bytes(MAKEINTRESOURCEW(3), 3));
  EXPECT_EQ(contentsOf(std::filesystem::path(INSTALLER_MANIFEST)),
            resources.bytes(MAKEINTRESOURCEW(24), 1));  // RT_MANIFEST
}

// The PE checksum of each installer, plain or made a team's own, is its whole file's, as
// Windows' own reckoning has it (imagehlp, which signing tools use).
TEST(VersionInformation, RecordsTheChecksumOfTheWholeInstaller) {
  for (const std::filesystem::path& installer :
       {std::filesystem::path(WALK_INSTALLER), std::filesystem::path(VERSIONED_INSTALLER)}) {
    DWORD recorded = 0, computed = 0;
    ASSERT_EQ(DWORD{CHECKSUM_SUCCESS}, MapFileAndCheckSumW(installer.c_str(), &recorded, &computed))
        << utf8(installer);
    EXPECT_EQ(computed, recorded) << utf8(installer);
    EXPECT_NE(0u, recorded) << utf8(installer);
  }
}

// The packing tool says what it is, and asks Windows for long paths.
TEST(VersionInformation, ShowsThePackingToolsOwn) {
  const VersionInfo info(std::filesystem::path(PACK_INSTALLER));
  expectStrings(info, {
                          {L"ProductName", "pack_installer"},
                          {L"CompanyName", std::nullopt},
                          {L"LegalCopyright", std::nullopt},
                          {L"OriginalFilename", "pack_installer.exe"},
                      });
  ASSERT_NE(nullptr, info.fixed());
  EXPECT_EQ(DWORD{VFT_APP}, info.fixed()->dwFileType);
  const Resources resources(std::filesystem::path(PACK_INSTALLER));
  EXPECT_EQ(contentsOf(std::filesystem::path(PACK_INSTALLER_MANIFEST)),
            resources.bytes(MAKEINTRESOURCEW(24), 1));
}

// Packed over the shared stub, as from the kit: the stub's own names, whatever the file is called,
// and no company or copyright holder: the project names no one for a team.
TEST(VersionInformation, ShowsTheProjectsOwnWhenATeamSetsNone) {
  const VersionInfo info(std::filesystem::path(WALK_INSTALLER));
  expectStrings(info, {
                          {L"FileDescription", "Patch installer"},
                          {L"ProductName", "Patch installer"},
                          {L"CompanyName", std::nullopt},
                          {L"LegalCopyright", std::nullopt},
                          {L"FileVersion", "1.0.0"},
                          {L"ProductVersion", "1.0.0"},
                          {L"InternalName", "installer"},
                          {L"OriginalFilename", "installer.exe"},
                      });
  const VS_FIXEDFILEINFO* fixed = info.fixed();
  ASSERT_NE(nullptr, fixed);
  EXPECT_EQ(std::make_pair(DWORD{1 << 16}, DWORD{0}),
            std::make_pair(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
}

// The restore installer that an install writes is told apart from the installer: its own icon
// and description, the names of the file it is written as, the patch's name, team and version;
// the installer keeps its own, and both the manifest.
TEST(VersionInformation, ShowsTheRestoreInstallersOwnBesideTheInstallers) {
  struct Case {
    std::filesystem::path installer;
    std::vector<Shown> restore;
    const char* installerDescription;
  } cases[] = {
      {VERSIONED_UNDO_INSTALLER,
       {{L"FileDescription", "Restores the game's files from before Sakura \"Spring\" 翻訳パッチ"},
        {L"ProductName", "Sakura \"Spring\" 翻訳パッチ"},
        {L"CompanyName", "汉化组 \\ Team"},
        {L"FileVersion", "2.5.13"},
        {L"InternalName", "Restore versioned_undo_installer"},
        {L"OriginalFilename", "Restore versioned_undo_installer.exe"}},
       "Sakura \"Spring\" 翻訳パッチ"},
      {UNDO_INSTALLER,
       {{L"FileDescription", "Restores the game's files from before the patch"},
        {L"ProductName", "Patch installer"},
        {L"FileVersion", "1.0.0"},
        {L"InternalName", "Restore undo_installer"},
        {L"OriginalFilename", "Restore undo_installer.exe"}},
       "Patch installer"},
  };
  const std::vector<std::string> icon = iconImages(contentsOf(std::filesystem::path(RESTORE_ICON)));
  for (const Case& c : cases) {
    TempFolder temp;
    const std::filesystem::path game = temp.path() / "game";
    makeTree(game, {{"Game.exe", ""}, {"www/", ""}});
    ASSERT_EQ(0, runIn(game, c.installer).exitCode) << c.installer;
    const std::filesystem::path restore =
        game / ("Restore " + c.installer.stem().string() + ".exe");
    for (const Shown& s : c.restore) {
      EXPECT_EQ(std::optional<std::string>(s.expected), VersionInfo(restore).text(s.name))
          << narrowed(s.name);
    }
    EXPECT_EQ(std::optional<std::string>(c.installerDescription),
              VersionInfo(c.installer).text(L"FileDescription"));
    const Resources resources(restore);
    for (size_t i = 0; i < icon.size(); ++i) {
      EXPECT_EQ(std::optional<std::string>(icon[i]),
                resources.bytes(MAKEINTRESOURCEW(3), static_cast<int>(i + 1)))
          << i;
    }
    EXPECT_FALSE(resources.bytes(MAKEINTRESOURCEW(3), static_cast<int>(icon.size() + 1)));
    EXPECT_EQ(contentsOf(std::filesystem::path(INSTALLER_MANIFEST)),
              resources.bytes(MAKEINTRESOURCEW(24), 1));
  }
}

}  // namespace
}  // namespace installer::harness
