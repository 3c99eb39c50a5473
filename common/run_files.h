#pragma once

// The names of the files a run writes beside the ones it replaces, and of the marker that tells
// other runs it is live. The installer and the packing tool both use them, so that each removes
// what a run of either left when it was cut short, and nothing of a run that is still going.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// The temporary file's name for a destination named `name`: hidden, so that file managers and the
// packer pass it by; with `tag` (the run's number and the file's), so that it names no file the
// game has; and short enough for a file system's 255-byte limit whatever the length of `name`.
std::string temporaryName(const std::string& name, unsigned long long tag);

// The tag of `candidate` if it is a temporary name for `name`.
std::optional<unsigned long long> temporaryTagOf(std::string_view candidate,
                                                 const std::string& name);

// The tag of `candidate` if it is a temporary name for any name.
std::optional<unsigned long long> temporaryTag(std::string_view candidate);

// The run that a tag belongs to.
inline std::uint32_t runOfTag(unsigned long long tag) {
  return static_cast<std::uint32_t>(tag >> 32);
}

// The name of the file, in the folder a run works in, that marks the run `run` as live.
std::string runMarkerName(std::uint32_t run);

bool isRunMarkerName(std::string_view name);

// The run that the marker `name` marks, if it is a marker's name.
std::optional<std::uint32_t> runOfMarker(std::string_view name);

// The name of the file, in the folder a run works in, that one run at a time holds.
inline constexpr std::string_view kRunLockName = ".patch-installer.lock";

}  // namespace installer
