#pragma once

// The fuzzers' own account of where a path leads, written apart from installer/path.cpp so that
// it can catch that code out: it walks the elements of the path as the system would and counts
// how deep below the starting folder each one is.

#include <algorithm>
#include <string_view>

#include "common/path.h"

namespace installer::fuzz {

inline bool onlyOf(std::string_view text, std::string_view bytes) {
  return text.find_first_not_of(bytes) == std::string_view::npos;
}

inline bool isSeparator(char c, PathStyle style) {
  return style.separators.find(c) != std::string_view::npos;
}

// True when some prefix of `path` lies above the folder it starts in. Windows may drop trailing
// dots and spaces from an element, so there ".. " or "..." may be the parent folder too.
inline bool climbsAbove(std::string_view path, PathStyle style) {
  long depth = 0;
  for (size_t start = 0; start <= path.size();) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end], style)) ++end;
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty()) continue;
    const bool parent = element == ".." || (style.hasDrives && element.size() >= 2 &&
                                            element.substr(0, 2) == ".." && onlyOf(element, ". "));
    const bool current =
        element == "." || (style.hasDrives && element[0] == '.' && onlyOf(element.substr(1), " "));
    if (parent && --depth < 0) return true;
    if (!parent && !current) ++depth;
  }
  return false;
}

// True when the system, handed `path`, would go outside the working directory: from the root,
// from another drive (on Windows "X:" for any character X, so any colon in the first element),
// or by climbing.
inline bool leavesFolder(std::string_view path, PathStyle style) {
  if (!path.empty() && isSeparator(path.front(), style)) return true;
  std::string_view first =
      path.substr(0, std::min(path.find_first_of(style.separators), path.size()));
  if (style.hasDrives && first.find(':') != std::string_view::npos) return true;
  return climbsAbove(path, style);
}

}  // namespace installer::fuzz
