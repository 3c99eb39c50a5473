/*
 * Checks one path element against the rules Windows applies to names, and folds letter case so
 * that two paths Windows treats as the same compare equal. Device names are tested first, then
 * each byte, then the last character, so a name that breaks several rules reports only the
 * earliest check that fails.
 */
#include "pack/windows_names.h"

#include <cwctype>

#include "common/quote.h"
#include "common/utf8.h"

namespace installer {
namespace {

// Names that Windows opens as devices, whatever extension follows them.
bool isDeviceName(std::string_view name) {
  // The base ends at the first dot, so "Com1.tar.gz" tests "Com1", while ".hidden" has an empty
  // base that matches no device.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == device) return true;
  }
  // Only ASCII letters were raised, so the number is every byte after COM or LPT: "COM10" leaves
  // "10", which is two bytes long and allowed.
  if (upper.size() < 4 || (!upper.starts_with("COM") && !upper.starts_with("LPT"))) return false;
  std::string_view number = std::string_view(upper).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::optional<std::string> windowsNameProblem(std::string_view name) {
  const std::string cannot = "Windows cannot create " + quoteText(name) + ": ";
  if (isDeviceName(name)) return cannot + "the name is reserved for a device";
  for (char c : name) {
    // Bytes of 0x80 and up pass, so UTF-8 names are allowed; the first offending byte found is the
    // one reported.
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return cannot + "it holds " + quoteText(std::string_view(&c, 1));
  }
  if (name.ends_with('.')) return cannot + "it ends with a dot";
  if (name.ends_with(' ')) return cannot + "it ends with a space";
  return std::nullopt;
}

std::string caseFolded(std::string_view path) {
  std::string folded;
  for (size_t i = 0; i < path.size();) {
    char32_t c = static_cast<unsigned char>(path[i]);
    // ASCII bytes skip decoding; where decodeUtf8 gives a length of zero, the byte is copied
    // unchanged, so "\xff" and "\xfe" stay apart.
    size_t length = c < 0x80 ? 1 : decodeUtf8(path.substr(i), c);
    if (length == 0) {
      folded += path[i++];
      continue;
    }
    appendUtf8(folded, static_cast<char32_t>(std::towupper(static_cast<wint_t>(c))));
    i += length;
  }
  return folded;
}

}  // namespace installer
