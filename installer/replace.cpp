#include "replace.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "path.h"
#include "platform.h"

namespace installer {
namespace {

// Room for the rest of the temporary name within 255 bytes.
constexpr size_t kLongestKeptName = 200;

// As much of `name` as a temporary name keeps: never cut inside a UTF-8 character, so that the
// name stays valid UTF-8.
std::string keptPart(const std::string& name) {
  size_t kept = std::min(name.size(), kLongestKeptName);
  while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
    --kept;
  return name.substr(0, kept);
}

std::string nameOf(const std::string& path) {
  size_t last = path.find_last_of(platform::kPathStyle.separators);
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string temporaryPathFor(const std::string& destination) {
  static std::random_device randomness;
  unsigned long long tag = (static_cast<unsigned long long>(randomness()) << 32) | randomness();
  return joinPath(parentPath(destination, platform::kPathStyle),
                  temporaryName(nameOf(destination), tag), platform::kPathStyle);
}

// The names in `folder` that may be temporary files, listed once per run: listing the folder
// again for each of its files would cost time in proportion to the square of its size. Stale
// ones cannot appear later, and one that appears meanwhile is another run's.
const std::vector<std::string>& possibleTemporaries(const std::string& folder) {
  static std::map<std::string, std::vector<std::string>> listed;
  auto [names, added] = listed.try_emplace(folder);
  if (added) {
    for (std::string& entry : platform::folderEntries(folder)) {
      if (entry.starts_with('.') && entry.ends_with(".tmp")) names->second.push_back(entry);
    }
  }
  return names->second;
}

// What a run cut short by a power cut or SIGKILL left beside the destination. A temporary file
// that another installer is writing right now is locked, and removeStaleFile passes it by.
void removeStaleTemporaries(const std::string& destination) {
  const std::string folder = parentPath(destination, platform::kPathStyle);
  const std::string name = nameOf(destination);
  for (const std::string& entry : possibleTemporaries(folder)) {
    if (isTemporaryNameOf(entry, name)) {
      platform::removeStaleFile(joinPath(folder, entry, platform::kPathStyle));
    }
  }
}

// A folder that refuses new names (a 0555 one, or another user's file in a sticky folder) may
// still let an existing file be written in place; only that file then loses the all-or-nothing
// write.
Result<> writeInPlaceAfter(const platform::WriteFailure& failure, const std::string& destination,
                           std::span<const char> bytes,
                           const platform::FileAttributes& attributes) {
  if (!failure.folderRefused || !attributes.exists) return std::unexpected(failure.error);
  return platform::writeInPlace(destination, bytes);
}

}  // namespace

std::string temporaryName(const std::string& name, unsigned long long tag) {
  char suffix[] = ".0123456789abcdef.tmp";  // the digits are placeholders
  for (int i = 16; i >= 1; --i, tag >>= 4) suffix[i] = "0123456789abcdef"[tag & 0xF];
  return "." + keptPart(name) + suffix;
}

bool isTemporaryNameOf(std::string_view candidate, const std::string& name) {
  const std::string prefix = "." + keptPart(name) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  if (candidate.size() != prefix.size() + 16 + kSuffix.size()) return false;
  if (!candidate.starts_with(prefix) || !candidate.ends_with(kSuffix)) return false;
  std::string_view tag = candidate.substr(prefix.size(), 16);
  return std::all_of(tag.begin(), tag.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<> replaceFile(const std::string& destination, std::span<const char> bytes) {
  // Rename alone would also replace a file that cannot be written (a read-only one, a running
  // program), so the destination is tried for writing first.
  auto attributes = platform::writableAttributes(destination);
  if (!attributes) return std::unexpected(attributes.error());
  removeStaleTemporaries(destination);
  const std::string temporary = temporaryPathFor(destination);
  auto written = platform::writeNewFile(temporary, bytes, *attributes, destination);
  if (!written) return writeInPlaceAfter(written.error(), destination, bytes, *attributes);
  auto renamed = platform::renameOver(temporary, destination);
  if (renamed) return {};
  platform::removeFile(temporary);
  return writeInPlaceAfter(renamed.error(), destination, bytes, *attributes);
}

}  // namespace installer
