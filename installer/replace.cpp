#include "replace.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "path.h"
#include "platform.h"

namespace installer {
namespace {

// Room for the rest of the temporary name within 255 bytes.
constexpr size_t kLongestKeptName = 200;

std::string temporaryPathFor(const std::string& destination) {
  const PathStyle style = platform::kPathStyle;
  size_t last = destination.find_last_of(style.separators);
  std::string name = last == std::string::npos ? destination : destination.substr(last + 1);
  static std::random_device randomness;
  unsigned long long tag = (static_cast<unsigned long long>(randomness()) << 32) | randomness();
  return joinPath(parentPath(destination, style), temporaryName(name, tag), style);
}

}  // namespace

std::string temporaryName(const std::string& name, unsigned long long tag) {
  size_t kept = std::min(name.size(), kLongestKeptName);
  // Never inside a UTF-8 character, so that the name stays valid UTF-8.
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
    --kept;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", tag);
  return "." + name.substr(0, kept) + suffix;
}

Result<> replaceFile(const std::string& destination, std::span<const char> bytes) {
  // Rename alone would also replace a file that cannot be written (a read-only one, a running
  // program), so the destination is tried for writing first.
  auto attributes = platform::writableAttributes(destination);
  if (!attributes) return std::unexpected(attributes.error());
  const std::string temporary = temporaryPathFor(destination);
  auto written = platform::writeNewFile(temporary, bytes, *attributes, destination);
  if (!written) return written;
  auto renamed = platform::renameOver(temporary, destination);
  if (!renamed) platform::removeFile(temporary);
  return renamed;
}

}  // namespace installer
