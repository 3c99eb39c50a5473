/*
 * Checks every escape in a first pass, so a bad one fails before anything is decoded, then decodes
 * in a second pass that reads each '%''s two digits unchecked.
 */
#include "common/percent.h"

#include "common/quote.h"

namespace installer {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> percentDecode(std::string_view encoded) {
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') continue;
    // A '%' with fewer than two bytes after it fails too: in "%41%4" the second '%' is quoted as
    // "%4", substr stopping at the end.
    if (i + 2 >= encoded.size() || hexValue(encoded[i + 1]) < 0 || hexValue(encoded[i + 2]) < 0) {
      return fail("invalid URL escape " + quoteText(encoded.substr(i, 3)));
    }
    i += 2;
  }
  std::string decoded;
  decoded.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      decoded += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      i += 2;
    } else {
      decoded += encoded[i] == '+' ? ' ' : encoded[i];
    }
  }
  return decoded;
}

}  // namespace installer
