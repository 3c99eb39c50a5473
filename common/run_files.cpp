#include "common/run_files.h"

#include <algorithm>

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

// `digits` as a number, if they are exactly that many lower-case hexadecimal digits.
std::optional<unsigned long long> hexNumber(std::string_view digits, size_t count) {
  if (digits.size() != count) return std::nullopt;
  unsigned long long number = 0;
  for (char c : digits) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    number = number << 4 | static_cast<unsigned>(digit);
  }
  return number;
}

std::string hexDigits(unsigned long long number, int count) {
  std::string digits(static_cast<size_t>(count), '0');
  for (int i = count - 1; i >= 0; --i, number >>= 4) digits[i] = "0123456789abcdef"[number & 0xF];
  return digits;
}

constexpr std::string_view kMarkerPrefix = ".patch-installer.", kMarkerSuffix = ".lock";

}  // namespace

std::string temporaryName(const std::string& name, unsigned long long tag) {
  return "." + keptPart(name) + "." + hexDigits(tag, 16) + ".tmp";
}

std::optional<unsigned long long> temporaryTagOf(std::string_view candidate,
                                                 const std::string& name) {
  const std::string prefix = "." + keptPart(name) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  if (candidate.size() != prefix.size() + 16 + kSuffix.size()) return std::nullopt;
  if (!candidate.starts_with(prefix) || !candidate.ends_with(kSuffix)) return std::nullopt;
  return hexNumber(candidate.substr(prefix.size(), 16), 16);
}

std::optional<unsigned long long> temporaryTag(std::string_view candidate) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kTag = 16;
  // "." + at least one byte of the name + "." + the tag + ".tmp"
  if (candidate.size() < 3 + kTag + kSuffix.size() || !candidate.starts_with('.') ||
      !candidate.ends_with(kSuffix))
    return std::nullopt;
  const size_t tagAt = candidate.size() - kSuffix.size() - kTag;
  if (candidate[tagAt - 1] != '.') return std::nullopt;
  return hexNumber(candidate.substr(tagAt, kTag), kTag);
}

std::string runMarkerName(std::uint32_t run) {
  return std::string(kMarkerPrefix) + hexDigits(run, 8) + std::string(kMarkerSuffix);
}

bool isRunMarkerName(std::string_view name) { return runOfMarker(name).has_value(); }

std::optional<std::uint32_t> runOfMarker(std::string_view name) {
  // The run lock's name has both ends, which overlap there.
  if (name.size() < kMarkerPrefix.size() + kMarkerSuffix.size() ||
      !name.starts_with(kMarkerPrefix) || !name.ends_with(kMarkerSuffix))
    return std::nullopt;
  name.remove_prefix(kMarkerPrefix.size());
  name.remove_suffix(kMarkerSuffix.size());
  auto run = hexNumber(name, 8);
  if (!run) return std::nullopt;
  return static_cast<std::uint32_t>(*run);
}

}  // namespace installer
