/*
 * Builds the bytes of the .stacks section. The executable's DWARF units are read and reduced, and
 * their strings go into one StringTable that the function symbols also use. The parts are then
 * written after the magic, each with a four-byte little-endian length in front, with the symbol
 * records last and no length in front of them. The whole result becomes one zstd frame.
 */
#include "stacks/stacks_payload.h"

#include <zstd.h>

#include "installer/log/function_name.h"
#include "installer/log/stacks_section.h"
#include "stacks/reduced_dwarf.h"

namespace installer::stacks {
namespace {

using Bytes = std::vector<unsigned char>;

// Compressed once per build and read only when an error is shown: zstd's highest regular level.
constexpr int kLevel = 19;

// Writes the low `size` bytes of `value`, lowest first, so 0x0102 with size 4 gives 02 01 00 00.
void appendLE(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The four-byte length tells a reader where the next part starts. An empty part is just four zero
// bytes.
void appendPart(Bytes& out, std::span<const unsigned char> part) {
  appendLE(out, part.size(), 4);
  out.insert(out.end(), part.begin(), part.end());
}

Result<Bytes> compressed(const Bytes& contents) {
  // ZSTD_compressBound is the largest frame the input can become, so this buffer is big enough. It
  // is cut to the real size once compression succeeds.
  Bytes frame(ZSTD_compressBound(contents.size()));
  const std::size_t size =
      ZSTD_compress(frame.data(), frame.size(), contents.data(), contents.size(), kLevel);
  if (ZSTD_isError(size)) return fail(std::string("zstd: ") + ZSTD_getErrorName(size));
  frame.resize(size);
  return frame;
}

}  // namespace

Result<Bytes> stacksSection(const LinkedExecutable& executable) {
  auto units = readUnits(executable.dwarf);
  if (!units) return std::unexpected(units.error());
  StringTable strings;
  auto reduced = reducedDwarf(*units, executable.dwarf, strings);
  if (!reduced) return std::unexpected(reduced.error());
  Bytes symbols;
  // The count comes first, then twelve bytes for each function: its address as eight bytes and its
  // name's string-table offset as four.
  appendLE(symbols, executable.functions.size(), 4);
  for (const Symbol& function : executable.functions) {
    appendLE(symbols, function.address, 8);
    appendLE(symbols, strings.offsetOf(log::functionName(function.name)), 4);
  }
  // In the order of log::StacksPart.
  Bytes contents(log::kStacksMagic.begin(), log::kStacksMagic.end());
  appendPart(contents, reduced->info);
  appendPart(contents, reduced->abbreviations);
  appendPart(contents, executable.lines);
  appendPart(contents, executable.dwarf.lineStrings);
  // strings.bytes() is read only after the symbol loop has added the function names, so every
  // offset written into `symbols` lies inside it.
  appendPart(contents, strings.bytes());
  appendPart(contents, executable.rangeLists);
  // The symbols carry no length in front: their count gives their extent.
  contents.insert(contents.end(), symbols.begin(), symbols.end());
  return compressed(contents);
}

}  // namespace installer::stacks
