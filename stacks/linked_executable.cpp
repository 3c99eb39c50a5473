/*
 * Reads a linked PE32+ image whose COFF symbol table ends the file and whose debug sections follow
 * all of its loaded sections. It collects the DWARF sections and the function symbols as
 * addresses. withStacks takes the file and the LinkedExecutable that readLinked built from it. It
 * cuts the file at the end of the loaded sections, appends the stacks data as one new section in
 * the first debug section's header, and drops the symbol table, the image size and, where one is
 * set, the checksum, rewriting each to match.
 */
#include "stacks/linked_executable.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/payload/little_endian.h"
#include "installer/log/stacks_section.h"
#include "stacks/byte_reader.h"

namespace installer::stacks {
namespace {

// The sizes of a COFF symbol record and of a section header.
constexpr std::size_t kSymbolEntrySize = 18, kSectionEntrySize = 40;
// Offsets in the file header, which the optional header follows, and in the optional header.
constexpr std::size_t kFileHeaderSize = 20, kSectionCountAt = 2, kSymbolTableAt = 8,
                      kSymbolCountAt = 12, kImageBaseAt = 24;
// What the linker gives its debug sections: initialized data, readable, discardable.
constexpr std::uint32_t kDebugCharacteristics = 0x42000040;
constexpr std::uint16_t kFunctionType = 0x20;  // IMAGE_SYM_DTYPE_FUNCTION, shifted

// Rounds up to a multiple of a nonzero alignment: 0x1234 to 0x200 gives 0x1400.
std::uint64_t alignedTo(std::uint64_t size, std::uint64_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

bool isDebugSection(std::string_view name) { return name.starts_with(".debug_"); }

// A long section name ("/4") stands in the string table, which follows the symbols.
std::string_view fullName(const PeSection& section, std::span<const unsigned char> strings) {
  if (!section.name.starts_with('/')) return section.name;
  const std::uint64_t offset =
      std::strtoull(std::string(section.name.substr(1)).c_str(), nullptr, 10);
  // An offset past the string table keeps the raw "/N" name.
  if (offset >= strings.size()) return section.name;
  return ByteReader(strings, offset).cString();
}

std::span<const unsigned char> contentsOf(std::span<const unsigned char> file,
                                          const PeSection& section) {
  // Raw data is padded to the file alignment and the virtual size may be smaller. The smaller of
  // the two is the real contents, and a section that lies outside the file yields an empty span.
  const std::uint64_t size = std::min(section.virtualSize, section.rawSize);
  if (section.rawAt > file.size() || size > file.size() - section.rawAt) return {};
  return file.subspan(section.rawAt, size);
}

std::vector<Symbol> functionsIn(std::span<const unsigned char> file, const packing::PeImage& image,
                                std::uint64_t imageBase, std::span<const unsigned char> strings) {
  std::vector<Symbol> functions;
  const auto table = file.subspan(image.symbolsAt, image.symbolCount * kSymbolEntrySize);
  for (std::size_t i = 0; i < image.symbolCount; ++i) {
    ByteReader entry(table.subspan(i * kSymbolEntrySize, kSymbolEntrySize));
    const auto shortName = entry.take(8);
    const std::uint64_t value = entry.fixed(4);
    const auto section = static_cast<std::int16_t>(entry.fixed(2));
    const std::uint64_t type = entry.fixed(2);
    entry.fixed(1);       // the storage class
    // The count of auxiliary records is added to i, and the loop's ++i then steps past them.
    i += entry.fixed(1);  // auxiliary entries follow
    // Only function symbols are kept. Section numbers are 1-based, and zero or negative values
    // name no section of the image.
    if ((type & 0xF0) != kFunctionType || section <= 0 ||
        static_cast<std::size_t>(section) > image.sections.size())
      continue;
    std::string name;
    // Four zero bytes mean the name lies in the string table at the offset in the next four bytes.
    // Otherwise the name is the eight bytes inline, which need not end in a zero, hence strnlen.
    if (loadLE(shortName, 0, 4) == 0) {
      const std::uint64_t offset = loadLE(shortName, 4, 4);
      if (offset < strings.size()) name = ByteReader(strings, offset).cString();
    } else {
      const auto* text = reinterpret_cast<const char*>(shortName.data());
      name.assign(text, strnlen(text, 8));
    }
    // Base 0x140000000, section address 0x1000 and value 0x20 give 0x140001020.
    functions.push_back(
        {imageBase + image.sections[section - 1].virtualAddress + value, std::move(name)});
  }
  return functions;
}

}  // namespace

Result<LinkedExecutable> readLinked(std::span<const unsigned char> file) {
  std::optional<packing::PeImage> image = packing::peImageOf(file);
  if (!image) return fail("not a PE32+ image");
  if (image->symbolsAt == 0 || image->symbolsEnd() + 4 > file.size())
    return fail("has no symbol table");
  // The string table's size field counts itself and must reach exactly the end of the file.
  const std::uint64_t stringsSize = loadLE(file, image->symbolsEnd(), 4);
  if (stringsSize != file.size() - image->symbolsEnd())
    return fail("does not end with its symbol table");
  const std::span<const unsigned char> strings = file.subspan(image->symbolsEnd(), stringsSize);
  LinkedExecutable executable{*image, 0, {}, {}, {}, {}};
  std::vector<std::string_view> names;
  for (const PeSection& section : image->sections) names.push_back(fullName(section, strings));
  const auto firstDebug = std::find_if(names.begin(), names.end(), isDebugSection);
  if (firstDebug == names.end()) return fail("has no debug information");
  // The sections before the first debug section are the loaded ones.
  executable.loadedSections = firstDebug - names.begin();
  const auto& sections = image->sections;
  std::uint64_t loadedEnd = 0;
  for (std::size_t i = 0; i < executable.loadedSections; ++i)
    loadedEnd =
        std::max<std::uint64_t>(loadedEnd, std::uint64_t{sections[i].rawAt} + sections[i].rawSize);
  // The debug sections are dropped with everything after them.
  for (std::size_t i = executable.loadedSections; i < sections.size(); ++i) {
    // Everything from the first debug section on must be debug data that lies past the loaded
    // sections' raw data, so that cutting the file there loses only debug data.
    if (!isDebugSection(names[i]) || sections[i].rawAt < loadedEnd)
      return fail("has sections among or after its debug information: " + std::string(names[i]));
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::span<const unsigned char> contents = contentsOf(file, sections[i]);
    if (names[i] == ".debug_info") executable.dwarf.info = contents;
    if (names[i] == ".debug_abbrev") executable.dwarf.abbreviations = contents;
    if (names[i] == ".debug_str") executable.dwarf.strings = contents;
    if (names[i] == ".debug_line_str") executable.dwarf.lineStrings = contents;
    if (names[i] == ".debug_line") executable.lines = contents;
    if (names[i] == ".debug_rnglists") executable.rangeLists = contents;
  }
  // The string, line string and range list sections may be missing and stay empty.
  if (executable.dwarf.info.empty() || executable.dwarf.abbreviations.empty() ||
      executable.lines.empty())
    return fail("has no .debug_info, .debug_abbrev or .debug_line");
  // The image base is the 8-byte field of the PE32+ optional header.
  const std::uint64_t imageBase = loadLE(file, image->optionalAt + kImageBaseAt, 8);
  executable.functions = functionsIn(file, *image, imageBase, strings);
  return executable;
}

std::vector<unsigned char> withStacks(std::span<const unsigned char> file,
                                      const LinkedExecutable& executable,
                                      std::span<const unsigned char> stacks) {
  const packing::PeImage& image = executable.image;
  const std::size_t optional = image.optionalAt;
  // Starting from the headers' size keeps the headers even when no loaded section lies past them.
  std::uint64_t rawEnd = loadLE(file, optional + 60, 4);  // the headers' size
  std::uint64_t virtualEnd = 0;
  for (std::size_t i = 0; i < executable.loadedSections; ++i) {
    const PeSection& section = image.sections[i];
    rawEnd = std::max<std::uint64_t>(rawEnd, std::uint64_t{section.rawAt} + section.rawSize);
    // The loaded sections' highest end, rounded to the section alignment, becomes the new
    // section's address.
    virtualEnd = std::max<std::uint64_t>(
        virtualEnd,
        section.virtualAddress + alignedTo(section.virtualSize, image.sectionAlignment));
  }
  // Placed past the loaded data and rounded to the file alignment. The resize zero-fills the gap
  // before it, and the resize after the insert pads its end.
  const std::uint64_t rawAt = alignedTo(rawEnd, image.fileAlignment);
  const std::uint64_t rawSize = alignedTo(stacks.size(), image.fileAlignment);
  // This copy drops the debug sections and the symbol table after them.
  std::vector<unsigned char> out(file.begin(), file.begin() + rawEnd);
  out.resize(rawAt);
  out.insert(out.end(), stacks.begin(), stacks.end());
  out.resize(rawAt + rawSize);

  // The first debug section's entry becomes the new section's; the others are cleared.
  const std::size_t entry = image.sections[executable.loadedSections].headerAt;
  // All headers from the first debug section to the last are zeroed; the section count written
  // below leaves the cleared headers after the new one unused.
  std::fill(out.begin() + entry, out.begin() + image.sections.back().headerAt + kSectionEntrySize,
            0);
  // The name is copied without its terminating zero into the header's 8-byte name field, which is
  // already zeroed.
  std::memcpy(out.data() + entry, log::kStacksSection, sizeof log::kStacksSection - 1);
  // Virtual size, virtual address, raw size, raw data pointer and characteristics, at their
  // offsets within a section header.
  storeLE(out, entry + 8, 4, stacks.size());
  storeLE(out, entry + 12, 4, virtualEnd);
  storeLE(out, entry + 16, 4, rawSize);
  storeLE(out, entry + 20, 4, rawAt);
  storeLE(out, entry + 36, 4, kDebugCharacteristics);

  const std::size_t fileHeader = optional - kFileHeaderSize;
  storeLE(out, fileHeader + kSectionCountAt, 2, executable.loadedSections + 1);
  // The symbol table was cut off, so its pointer and count are cleared.
  storeLE(out, fileHeader + kSymbolTableAt, 4, 0);
  storeLE(out, fileHeader + kSymbolCountAt, 4, 0);
  // The image size runs to the end of the new section, rounded to the section alignment.
  storeLE(out, optional + kImageSizeAt, 4,
          alignedTo(virtualEnd + stacks.size(), image.sectionAlignment));
  // A zero checksum stays zero; a set one is recomputed over the whole output.
  if (loadLE(out, optional + kChecksumAt, 4) != 0) {
    packing::PeChecksum checksum(optional + kChecksumAt);
    checksum.add(out);
    storeLE(out, optional + kChecksumAt, 4, checksum.value());
  }
  return out;
}

}  // namespace installer::stacks
