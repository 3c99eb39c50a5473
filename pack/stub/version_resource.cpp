/*
 * Builds the bytes of a Windows version resource from a VersionInfo. versionInfoOf and
 * restoreVersionInfoOf fill the string table from the identity and the output's name.
 * versionResource then nests blocks through `block`, which appends each header, key and value to
 * one shared buffer, runs a callback that appends its children, and patches its own length last.
 * Text becomes UTF-16 through utf16 before it is written, and every number goes out little-endian
 * through `put`.
 */
#include "pack/stub/version_resource.h"

#include <string_view>

#include "common/payload/little_endian.h"
#include "common/utf8.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

using Bytes = std::vector<unsigned char>;

// Grows the buffer by `size` bytes and writes the low `size` bytes of `value` there,
// little-endian.
void put(Bytes& out, std::uint64_t value, int size) {
  out.resize(out.size() + size);
  storeLE(out, out.size() - size, size, value);
}

// Each UTF-16 unit takes two bytes, then a zero unit follows, so "ab" takes 6 bytes.
void putText(Bytes& out, std::u16string_view text) {
  for (char16_t c : text) put(out, c, 2);
  put(out, 0, 2);
}

// resize fills the padding with zero bytes: a size of 6 becomes 8, and 8 stays 8.
void align4(Bytes& out) { out.resize((out.size() + 3) / 4 * 4); }

enum BlockType { kBinary = 0, kText = 1 };

// One block of the resource: its length, its value's length (in characters for text), its type,
// its key, then its value and its children, each starting at a multiple of 4 bytes.
template <class Children>
void block(Bytes& out, std::u16string_view key, BlockType type, const Bytes& value,
           std::size_t valueLength, Children children) {
  align4(out);
  const std::size_t start = out.size();
  // A placeholder for the block's length, which is known only once the children are written.
  put(out, 0, 2);
  put(out, valueLength, 2);
  put(out, type, 2);
  putText(out, key);
  align4(out);
  out.insert(out.end(), value.begin(), value.end());
  children();
  // The length runs from the header to the end of the last child, without the padding that a
  // following block adds. It is held in 2 bytes.
  storeLE(out, start, 2, out.size() - start);
}

void noChildren() {}

Bytes fixedPart(const VersionNumbers& n) {
  Bytes fixed;
  const std::uint32_t ms = std::uint32_t{n[0]} << 16 | n[1], ls = std::uint32_t{n[2]} << 16 | n[3];
  // Signature, structure version, file and product version, flags mask and flags, Windows NT
  // for 32 and 64 bits, an application, no subtype, no date.
  for (std::uint32_t field :
       {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
    put(fixed, field, 4);
  return fixed;
}

}  // namespace

std::u16string utf16(std::string_view text) {
  std::u16string wide;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t length = decodeUtf8(text.substr(i), c);
    // A byte that decodeUtf8 rejects (length 0) is kept as its own code point, and the loop moves
    // on by one byte.
    if (length == 0) c = static_cast<unsigned char>(text[i]), length = 1;
    i += length;
    // A code point above 0xFFFF becomes a surrogate pair: U+1F600 gives 0xD83D, then 0xDC00 +
    // 0x200 = 0xDE00.
    if (c >= 0x10000) {
      wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(c);
    }
  }
  return wide;
}

VersionInfo versionInfoOf(const Identity& identity, const fs::path& output) {
  const std::string name(identity.name.value_or(std::string(kDefaultName)));
  const std::string version(identity.version.value_or(std::string(kDefaultVersion)));
  // Dereferences without a check, so the version must parse.
  VersionInfo info{*versionNumbers(version), {}};
  auto add = [&](const char* key, std::string text) {
    info.strings.emplace_back(key, std::move(text));
  };
  // Entries reach the resource in this order, and the two team entries appear only when a team is
  // set.
  if (identity.team) add("CompanyName", *identity.team);
  add("FileDescription", identity.description.value_or(name));
  add("FileVersion", version);
  add("InternalName", utf8(output.stem()));
  if (identity.team) add("LegalCopyright", "© " + *identity.team);
  add("OriginalFilename", utf8(output.filename()));
  add("ProductName", name);
  add("ProductVersion", version);
  return info;
}

VersionInfo restoreVersionInfoOf(const Identity& identity, const fs::path& output) {
  VersionInfo info = versionInfoOf(identity, output);
  const std::string restore = "Restore " + installerName(output);
  // Replaces three entries in place and keeps the order and the other entries as versionInfoOf
  // made them.
  for (auto& [name, text] : info.strings) {
    if (name == "FileDescription")
      text = "Restores the game's files from before " + identity.name.value_or("the patch");
    if (name == "InternalName") text = restore;
    if (name == "OriginalFilename") text = restore + ".exe";
  }
  return info;
}

std::vector<unsigned char> versionResource(const VersionInfo& info) {
  Bytes out;
  // 52 is the fixed part's length in bytes: its 13 fields of 4 bytes each.
  block(out, u"VS_VERSION_INFO", kBinary, fixedPart(info.numbers), 52, [&] {
    block(out, u"StringFileInfo", kText, {}, 0, [&] {
      block(out, u"040904B0", kText, {}, 0, [&] {
        for (const auto& [name, text] : info.strings) {
          const std::u16string wide = utf16(text);
          Bytes value;
          putText(value, wide);
          // A text value's length counts UTF-16 units, including the terminator, and not bytes.
          block(out, utf16(name), kText, value, wide.size() + 1, noChildren);
        }
      });
    });
    block(out, u"VarFileInfo", kText, {}, 0, [&] {
      Bytes translation;
      put(translation, 0x0409, 2);  // US English
      put(translation, 1200, 2);    // UTF-16
      // A binary value's length is in bytes: a 2-byte language plus a 2-byte code page.
      block(out, u"Translation", kBinary, translation, 4, noChildren);
    });
  });
  return out;
}

}  // namespace installer::packing
