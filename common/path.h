#pragma once

#include <string>
#include <string_view>

namespace installer {

// How one platform writes paths: the separator it joins with, every byte it splits on, and
// whether "X:" at the start names a drive.
struct PathStyle {
  char separator;
  std::string_view separators;
  bool hasDrives;
};

inline constexpr PathStyle kTreePathStyle{'/', "/", false};
inline constexpr PathStyle kPosixPathStyle{'/', "/", false};
inline constexpr PathStyle kWindowsPathStyle{'\\', "/\\", true};

// Drops empty and "." elements and lets ".." cancel the element before it; an empty result is ".".
std::string normalisePath(std::string_view path, PathStyle style);

// `dir` and `name` joined with the style's separator, then normalised.
std::string joinPath(std::string_view dir, std::string_view name, PathStyle style);

// The folder a normalised path lies in; "." for a path of one element.
std::string parentPath(std::string_view path, PathStyle style);

// False for a normalised path that starts at a root, climbs above its starting folder or, on
// Windows, may name a drive of its own.
bool staysInside(std::string_view path, PathStyle style);

}  // namespace installer
