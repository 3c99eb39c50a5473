#pragma once

// The version information resource (VS_VERSIONINFO) that Explorer's Properties, its tooltip
// and Task Manager show for a Windows installer.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/stub/identity.h"

namespace installer::packing {

struct VersionInfo {
  VersionNumbers numbers;
  std::vector<std::pair<std::string, std::string>> strings;  // name, UTF-8 text
};

// What a team's identity shows for the installer `output`: the strings the project's own
// resources name, the project's defaults for what the team left out, and the company and
// copyright only with the team's name. The version must be one that versionNumbers takes.
VersionInfo versionInfoOf(const Identity& identity, const fs::path& output);

// The most UTF-16 characters each of a team's texts may have: the resource's lengths are 16-bit,
// so that the whole of it, which holds the name and the team twice each, must fit in 64 KB.
inline constexpr std::size_t kLongestText = 4096;

// UTF-8 text as UTF-16, as Windows keeps it; a byte that is not UTF-8 stands for itself.
std::u16string utf16(std::string_view text);

// What the restore installer that `output` writes shows: the same patch, version and team, a
// description of its own, and the file name it is written under.
VersionInfo restoreVersionInfoOf(const Identity& identity, const fs::path& output);

// The resource's bytes: the fixed part for an application of 64-bit Windows, the strings in
// one table for US English in UTF-16, which is also the translation it lists.
std::vector<unsigned char> versionResource(const VersionInfo& info);

}  // namespace installer::packing
