// The version information of built Windows installers, read back the way Explorer reads it:
// the first translation the file lists, then each string of that language's block.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace installer::harness {
namespace {

std::string narrowed(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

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

struct Shown {
  const wchar_t* name;
  const char* expected;
};

void expectStrings(const VersionInfo& info, std::initializer_list<Shown> strings) {
  for (const Shown& s : strings) {
    EXPECT_EQ(std::optional<std::string>(s.expected), info.text(s.name)) << narrowed(s.name);
  }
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

// Packed over the shared stub, as from the kit: the stub's own names, whatever the file is called.
TEST(VersionInformation, ShowsTheProjectsOwnWhenATeamSetsNone) {
  const VersionInfo info(std::filesystem::path(WALK_INSTALLER));
  expectStrings(info, {
                          {L"FileDescription", "Patch installer"},
                          {L"ProductName", "Patch installer"},
                          {L"CompanyName", "Patch installer authors"},
                          {L"LegalCopyright", "© Patch installer authors"},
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

}  // namespace
}  // namespace installer::harness
