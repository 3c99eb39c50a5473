/*
 * Parses dotted version text digit by digit into four 16-bit parts, refusing anything but one to
 * four non-empty decimal parts.
 */
#include "pack/stub/identity.h"

namespace installer::packing {

std::optional<VersionNumbers> versionNumbers(std::string_view version) {
  VersionNumbers numbers{};
  std::size_t part = 0;
  std::uint32_t value = 0;
  bool digits = false;
  for (char c : version) {
    if (c == '.') {
      // A fifth part, or a dot with no digits before it, fails; "1." fails at the final check.
      if (!digits || ++part == numbers.size()) return std::nullopt;
      digits = false;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
      numbers[part] = static_cast<std::uint16_t>(value);
      digits = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  return numbers;
}

}  // namespace installer::packing
