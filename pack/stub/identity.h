#pragma once

// A team's own identity for its Windows installer: the icon Explorer shows and the version
// information its Properties show.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace installer::packing {

namespace fs = std::filesystem;

struct Identity {
  fs::path icon;  // an .ico file; empty: the stub's own icon
  std::optional<std::string> name, team, version, description;

  bool empty() const { return icon.empty() && !name && !team && !version && !description; }
};

// The project's own, which a stub carries and which stands in for what a team leaves out. There is
// no team of its own: without --team an installer names no company and no copyright holder.
inline constexpr std::string_view kDefaultName = "Patch installer", kDefaultVersion = "1.0.0";

using VersionNumbers = std::array<std::uint16_t, 4>;

// The numbers of a version of one to four parts joined by dots ("2", "2.5.13"), each at most
// 65535, zeros for the parts left out; nothing for any other text.
std::optional<VersionNumbers> versionNumbers(std::string_view version);

}  // namespace installer::packing
