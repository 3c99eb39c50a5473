#pragma once

// The version information resource (VS_VERSIONINFO) that Explorer's Properties, its tooltip
// and Task Manager show for a Windows installer.

#include <string>
#include <utility>
#include <vector>

#include "pack/stub/identity.h"

namespace installer::packing {

struct VersionInfo {
  VersionNumbers numbers;
  std::vector<std::pair<std::string, std::string>> strings;  // name, UTF-8 text
};

// What a team's identity shows for the installer `output`: the strings the project's own
// resources name, the project's defaults for what the team left out. The version must be one
// that versionNumbers takes.
VersionInfo versionInfoOf(const Identity& identity, const fs::path& output);

// The resource's bytes: the fixed part for an application of 64-bit Windows, the strings in
// one table for US English in UTF-16, which is also the translation it lists.
std::vector<unsigned char> versionResource(const VersionInfo& info);

}  // namespace installer::packing
