/*
 * Parses the DWARF 5 units of .debug_info into trees of entries and keeps only the attributes that
 * libbacktrace reads. readUnits walks the unit headers and parses each abbreviation table once,
 * caching it by offset. UnitReader then walks the entries, descending into a child level whenever
 * an abbreviation says the entry has children. readValue moves the shared ByteReader past each
 * value and keeps its bytes as a span into the section, which constantOf, stringOf and referenceOf
 * decode later. Those spans point into the caller's sections, so the sections must outlive the
 * units.
 */
#include "stacks/debug_info.h"

#include <algorithm>
#include <map>
#include <string>

#include "stacks/byte_reader.h"
#include "stacks/dwarf.h"

namespace installer::stacks {
namespace {

using namespace dwarf;

// The attributes that libbacktrace reads, of units and of functions; the rest are passed over.
constexpr std::uint64_t kReadAttributes[] = {
    kName,           kStmtList,       kLowPc,    kHighPc,       kCompDir,
    kAbstractOrigin, kDeclarationOf,  kRanges,   kCallFile,     kCallLine,
    kLinkageName,    kStrOffsetsBase, kAddrBase, kRnglistsBase, kMipsLinkageName};

// A linear search over fifteen names, done once per attribute value read.
bool isRead(std::uint64_t name) {
  return std::find(std::begin(kReadAttributes), std::end(kReadAttributes), name) !=
         std::end(kReadAttributes);
}

// One attribute of an abbreviation. implicitConstant is filled only for kImplicitConst, whose
// value lives in the abbreviation rather than in the entry.
struct AttributeForm {
  std::uint64_t name, form;
  std::int64_t implicitConstant;
};

struct Abbreviation {
  std::uint64_t tag = 0;
  bool hasChildren = false;
  std::vector<AttributeForm> attributes;
};

using Abbreviations = std::map<std::uint64_t, Abbreviation>;

std::string at(std::string_view section, std::size_t offset) {
  return std::string(section) + " at offset " + std::to_string(offset);
}

// A table is a run of declarations (code, tag, children byte, then name and form pairs up to a
// pair of zeros) that ends at a zero code. The table fails when the section runs out before that
// zero code.
Result<Abbreviations> abbreviationsAt(std::span<const unsigned char> section, std::size_t offset) {
  ByteReader reader(section, offset);
  Abbreviations table;
  while (true) {
    const std::uint64_t code = reader.uleb();
    // An overrun breaks the loop here as well and is reported after it.
    if (code == 0 || reader.overrun()) break;
    Abbreviation& abbreviation = table[code];
    abbreviation.tag = reader.uleb();
    abbreviation.hasChildren = reader.fixed(1) != 0;
    while (!reader.overrun()) {
      AttributeForm declared{reader.uleb(), reader.uleb(), 0};
      // The constant is read before the end test; the closing pair of zeros is never
      // kImplicitConst, so it reads nothing extra.
      if (declared.form == kImplicitConst) declared.implicitConstant = reader.sleb();
      if (declared.name == 0 && declared.form == 0) break;
      abbreviation.attributes.push_back(declared);
    }
  }
  if (reader.overrun()) return fail(at(".debug_abbrev", offset) + ": the table ends early");
  return table;
}

// The size of a value of `form` that is not a counted block or a string.
std::optional<std::size_t> fixedSize(std::uint64_t form, std::uint8_t addressSize) {
  switch (form) {
    case kFlagPresent:
    case kImplicitConst:
      return 0;
    case kData1:
    case kRef1:
    case kFlag:
    case kStrx1:
    case kAddrx1:
      return 1;
    case kData2:
    case kRef2:
    case kStrx2:
    case kAddrx2:
      return 2;
    case kStrx3:
    case kAddrx3:
      return 3;
    case kData4:
    case kRef4:
    case kStrp:
    case kLineStrp:
    case kSecOffset:
    case kRefAddr:
    case kRefSup4:
    case kStrpSup:
    case kStrx4:
    case kAddrx4:
    case kGnuRefAlt:
    case kGnuStrpAlt:
      return 4;
    case kData8:
    case kRef8:
    case kRefSig8:
    case kRefSup8:
      return 8;
    case kData16:
      return 16;
    case kAddr:
      return addressSize;
  }
  return std::nullopt;
}

// Reads a value of the attribute's form and keeps its bytes as they stand (a block's with its
// count, a string's with its zero); an indirect form is replaced by the one it names.
Result<> readValue(ByteReader& reader, std::uint8_t addressSize, Attribute& attribute) {
  while (attribute.form == kIndirect && !reader.overrun()) attribute.form = reader.uleb();
  // Taken after any indirect codes, so the kept bytes begin at the value itself.
  const std::size_t start = reader.position();
  if (auto size = fixedSize(attribute.form, addressSize)) {
    // On an overrun, take returns an empty span and marks the reader; level catches this once the
    // entry is read.
    attribute.encoded = reader.take(*size);
    return {};
  }
  // Stays zero for the forms that are not blocks, so take(0) moves nothing and since(start) covers
  // what sleb, uleb or cString consumed. A kBlock1 with count 3 takes 1 + 3 = 4 bytes.
  std::uint64_t length = 0;
  switch (attribute.form) {
    case kSdata:
      reader.sleb();
      break;
    case kUdata:
    case kRefUdata:
    case kStrx:
    case kAddrx:
    case kLoclistx:
    case kRnglistx:
    case kGnuAddrIndex:
    case kGnuStrIndex:
      reader.uleb();
      break;
    case kString:
      reader.cString();
      break;
    case kBlock1:
      length = reader.fixed(1);
      break;
    case kBlock2:
      length = reader.fixed(2);
      break;
    case kBlock4:
      length = reader.fixed(4);
      break;
    case kBlock:
    case kExprloc:
      length = reader.uleb();
      break;
    // The size of an unknown form cannot be known, so nothing after it in the unit could be found.
    default:
      return fail(at(".debug_info", start) + ": unknown form " + std::to_string(attribute.form));
  }
  reader.take(length);
  attribute.encoded = reader.since(start);
  return {};
}

// Shares the ByteReader with readUnits, so the position reached here is where the caller
// continues.
struct UnitReader {
  ByteReader& reader;
  const Abbreviations& abbreviations;
  std::uint8_t addressSize;

  // The entries of one level, up to the zero code that ends it (or the unit's end at its top).
  Result<std::vector<Entry>> level(std::size_t end) {
    std::vector<Entry> entries;
    while (reader.position() < end) {
      const std::size_t offset = reader.position();
      const std::uint64_t code = reader.uleb();
      // A zero code closes a level of children. A child level is read right after its parent's
      // attributes, and it consumes its own zero before the parent's next sibling.
      if (code == 0) break;
      auto found = abbreviations.find(code);
      if (found == abbreviations.end())
        return fail(at(".debug_info", offset) + ": no abbreviation " + std::to_string(code));
      Entry entry{offset, found->second.tag, {}, {}};
      for (const AttributeForm& declared : found->second.attributes) {
        Attribute attribute{declared.name, declared.form, declared.implicitConstant, {}};
        if (auto read = readValue(reader, addressSize, attribute); !read)
          return std::unexpected(read.error());
        // Every value is read so the reader advances, but only the fifteen listed names are kept.
        if (isRead(declared.name)) entry.attributes.push_back(attribute);
      }
      // A single overrun check per entry covers all of its values.
      if (reader.overrun()) return fail(at(".debug_info", offset) + ": the entry ends early");
      if (found->second.hasChildren) {
        auto children = level(end);
        if (!children) return std::unexpected(children.error());
        entry.children = std::move(*children);
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }
};

}  // namespace

// Each header is a 4-byte length, a 2-byte version, the unit type, the address size and a 4-byte
// abbreviation offset. The length counts the bytes after itself, so a unit at offset 0 with length
// 0x40 ends at 0x44.
Result<std::vector<Unit>> readUnits(const DwarfSections& sections) {
  std::vector<Unit> units;
  std::map<std::uint64_t, Abbreviations> tables;
  ByteReader reader(sections.info);
  while (!reader.atEnd()) {
    const std::size_t offset = reader.position();
    const std::uint64_t length = reader.fixed(4);
    // Lengths from 0xfffffff0 up are not 32-bit unit lengths.
    if (length >= 0xfffffff0) return fail(at(".debug_info", offset) + ": 64-bit DWARF");
    const std::size_t end = reader.position() + length;
    const std::uint64_t version = reader.fixed(2);
    Unit unit{offset,
              static_cast<std::uint8_t>(reader.fixed(1)),
              static_cast<std::uint8_t>(reader.fixed(1)),
              {}};
    const std::uint64_t abbreviationsOffset = reader.fixed(4);
    if (reader.overrun() || end > sections.info.size())
      return fail(at(".debug_info", offset) + ": the unit ends early");
    if (version != kVersion || (unit.type != kCompileUnit && unit.type != kPartialUnit))
      return fail(at(".debug_info", offset) + ": not a DWARF 5 compilation unit");
    // Units that share a table parse it once.
    if (!tables.contains(abbreviationsOffset)) {
      auto table = abbreviationsAt(sections.abbreviations, abbreviationsOffset);
      if (!table) return std::unexpected(table.error());
      tables.emplace(abbreviationsOffset, std::move(*table));
    }
    // The reference taken here stays valid, because std::map does not move elements when later
    // units add tables.
    UnitReader unitReader{reader, tables.at(abbreviationsOffset), unit.addressSize};
    auto entries = unitReader.level(end);
    if (!entries) return std::unexpected(entries.error());
    if (reader.overrun()) return fail(at(".debug_info", offset) + ": the unit ends early");
    // The top level must hold exactly one root entry.
    if (entries->size() != 1)
      return fail(at(".debug_info", offset) + ": a unit of other than one root entry");
    unit.root = std::move(entries->front());
    // What follows the root up to the unit's end is padding.
    reader = ByteReader(sections.info, end);
    units.push_back(std::move(unit));
  }
  return units;
}

// The fixed forms use the whole width that was kept; kSdata is not among the handled forms and
// yields none.
std::optional<std::uint64_t> constantOf(const Attribute& attribute) {
  ByteReader reader(attribute.encoded);
  switch (attribute.form) {
    case kData1:
    case kData2:
    case kData4:
    case kData8:
    case kFlag:
      return reader.fixed(attribute.encoded.size());
    case kUdata:
      return reader.uleb();
    case kFlagPresent:
      return 1;
    case kImplicitConst:
      return static_cast<std::uint64_t>(attribute.implicitConstant);
  }
  return std::nullopt;
}

std::optional<std::string_view> stringOf(const Attribute& attribute,
                                         const DwarfSections& sections) {
  std::span<const unsigned char> section;
  switch (attribute.form) {
    case kString:
      // The kept bytes of a kString include its zero, so cString reads the string back.
      return ByteReader(attribute.encoded).cString();
    case kStrp:
      section = sections.strings;
      break;
    case kLineStrp:
      section = sections.lineStrings;
      break;
    default:
      return std::nullopt;
  }
  // The offset is 4 bytes wide, as in 32-bit DWARF. A string with no zero before the section ends
  // runs to the section's end.
  const std::uint64_t offset = ByteReader(attribute.encoded).fixed(4);
  if (offset >= section.size()) return std::nullopt;
  return ByteReader(section, offset).cString();
}

// The local forms are relative to the unit's header, so kRef4 0x2a in a unit at 0x100 gives 0x12a.
// kRefAddr is already a .debug_info offset.
std::optional<std::uint64_t> referenceOf(const Attribute& attribute, std::uint64_t unitOffset) {
  ByteReader reader(attribute.encoded);
  switch (attribute.form) {
    case kRef1:
    case kRef2:
    case kRef4:
    case kRef8:
      return unitOffset + reader.fixed(attribute.encoded.size());
    case kRefUdata:
      return unitOffset + reader.uleb();
    case kRefAddr:
      return reader.fixed(4);
  }
  return std::nullopt;
}

}  // namespace installer::stacks
