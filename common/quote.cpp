#include "common/quote.h"

#include <algorithm>
#include <charconv>

#include "common/utf8.h"

namespace installer {
namespace {

// Non-printing characters between U+0080 and U+07FF (controls, spaces, format characters,
// unassigned code points): the only multi-byte characters that fit into a bad escape's three
// bytes. Longer characters are shown as they stand.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange kNonPrinting[] = {
    {0x80, 0xA0},   {0xAD, 0xAD},   {0x378, 0x379}, {0x380, 0x383}, {0x38B, 0x38B},
    {0x38D, 0x38D}, {0x3A2, 0x3A2}, {0x530, 0x530}, {0x557, 0x558}, {0x58B, 0x58C},
    {0x590, 0x590}, {0x5C8, 0x5CF}, {0x5EB, 0x5EE}, {0x5F5, 0x605}, {0x61C, 0x61C},
    {0x6DD, 0x6DD}, {0x70E, 0x70F}, {0x74B, 0x74C}, {0x7B2, 0x7BF}, {0x7FB, 0x7FC},
};

bool printable(char32_t c) {
  for (CodeRange range : kNonPrinting) {
    if (c >= range.first && c <= range.last) return false;
  }
  return true;
}

// `prefix`, then `value` in lower-case hexadecimal with at least `digits` digits. Written here:
// printf would bring the C library's formatting of floating-point numbers into the Windows
// installer (some 20 KB).
std::string hexEscape(std::string_view prefix, unsigned value, std::size_t digits) {
  char text[8];
  const std::string_view number(text, std::to_chars(text, text + sizeof text, value, 16).ptr);
  return std::string(prefix) +
         std::string(digits > number.size() ? digits - number.size() : 0, '0') +
         std::string(number);
}

std::string asciiEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
  }
  if (c < 0x20 || c == 0x7F) return hexEscape("\\x", c, 2);
  return std::string(1, static_cast<char>(c));
}

// Whether quoteText would show `text` as it stands, but for backslashes that are separators.
bool printsAsItStands(std::string_view text, PathStyle style) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F || lead == '"') return false;
      if (lead == '\\' && style.separators.find('\\') == std::string_view::npos) return false;
      ++i;
      continue;
    }
    char32_t c = 0;
    const size_t length = decodeUtf8(text.substr(i), c);
    if (length == 0 || (length == 2 && !printable(c))) return false;
    i += length;
  }
  return true;
}

bool needsNoQuotes(std::string_view text) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/\\:.-_+,=@%";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || kPlain.find(c) != std::string_view::npos;
  });
}

}  // namespace

std::string quotedPath(std::string_view path, PathStyle style) {
  if (!printsAsItStands(path, style)) return quoteText(path);
  if (needsNoQuotes(path)) return std::string(path);
  return "\"" + std::string(path) + "\"";
}

std::string quoteText(std::string_view text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      quoted += asciiEscape(lead);
      ++i;
      continue;
    }
    char32_t c = 0;
    size_t length = decodeUtf8(text.substr(i), c);
    if (length == 0) {
      quoted += hexEscape("\\x", lead, 2);
      ++i;
    } else if (length == 2 && !printable(c)) {
      quoted += hexEscape("\\u", static_cast<unsigned>(c), 4);
      i += length;
    } else {
      quoted += text.substr(i, length);
      i += length;
    }
  }
  return quoted + "\"";
}

}  // namespace installer
