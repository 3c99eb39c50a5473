#include "path.h"

#include <vector>

namespace installer {
namespace {

bool isSeparator(char c, PathStyle style) {
  return style.separators.find(c) != std::string_view::npos;
}

std::vector<std::string_view> splitElements(std::string_view path, PathStyle style) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i], style)) {
      if (i > start) elements.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return elements;
}

std::string_view firstElement(std::string_view path, PathStyle style) {
  size_t end = 0;
  while (end < path.size() && !isSeparator(path[end], style)) ++end;
  return path.substr(0, end);
}

// Windows drops trailing dots and spaces from path elements, so there ".. " and "..." may also
// mean the parent folder and ". " this one; such names are read the way that leads furthest.
bool onlyDotsAndSpaces(std::string_view rest) {
  return rest.find_first_not_of(". ") == std::string_view::npos;
}

bool isParent(std::string_view element, PathStyle style) {
  if (element == "..") return true;
  return style.hasDrives && element.starts_with("..") && onlyDotsAndSpaces(element.substr(2));
}

bool isCurrent(std::string_view element, PathStyle style) {
  if (element == ".") return true;
  return style.hasDrives && element.starts_with('.') &&
         element.find_first_not_of(' ', 1) == std::string_view::npos;
}

}  // namespace

std::string normalisePath(std::string_view path, PathStyle style) {
  const bool rooted = !path.empty() && isSeparator(path.front(), style);
  std::vector<std::string_view> kept;
  for (std::string_view element : splitElements(path, style)) {
    if (isCurrent(element, style)) continue;
    if (!isParent(element, style)) {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back("..");
    }
  }
  std::string result = rooted ? std::string(1, style.separator) : std::string();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += style.separator;
    result += kept[i];
  }
  return result.empty() ? "." : result;
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  std::string joined(dir);
  joined += style.separator;
  joined += name;
  return normalisePath(joined, style);
}

std::string parentPath(std::string_view path, PathStyle style) {
  size_t last = path.find_last_of(style.separators);
  if (last == std::string_view::npos) return ".";
  if (last == 0) return std::string(1, style.separator);
  return std::string(path.substr(0, last));
}

bool staysInside(std::string_view path, PathStyle style) {
  if (!path.empty() && isSeparator(path.front(), style)) return false;
  std::string_view first = firstElement(path, style);
  if (isParent(first, style)) return false;
  // Windows takes "X:" for a drive whatever the character X is, so any colon there may be one.
  return !(style.hasDrives && first.find(':') != std::string_view::npos);
}

}  // namespace installer
