#include "common/path.h"

namespace installer {
namespace {

// Called for every character of every path: a loop over one or two characters, not a search.
bool isSeparator(char c, PathStyle style) {
  for (char separator : style.separators) {
    if (c == separator) return true;
  }
  return false;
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

// One pass that builds the result in place: the installer normalises several paths per file.
std::string normalisePath(std::string_view path, PathStyle style) {
  const bool rooted = !path.empty() && isSeparator(path.front(), style);
  std::string result = rooted ? std::string(1, style.separator) : std::string();
  result.reserve(path.size() + 1);
  const size_t base = result.size();  // a root is never taken off
  // Where the last kept element starts; the elements hold no separator.
  auto lastStart = [&] {
    const size_t separator = result.rfind(style.separator);
    return separator == std::string::npos || separator < base ? base : separator + 1;
  };
  for (size_t start = 0; start <= path.size();) {
    size_t end = start;
    while (end < path.size() && !isSeparator(path[end], style)) ++end;
    const std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || isCurrent(element, style)) continue;
    const bool parent = isParent(element, style);
    if (parent && result.size() > base) {
      const size_t last = lastStart();
      if (std::string_view(result).substr(last) != "..") {
        result.resize(last > base ? last - 1 : base);  // with the separator before it
        continue;
      }
    }
    if (parent && rooted) continue;
    if (result.size() > base) result += style.separator;
    result += parent ? std::string_view("..") : element;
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
