/*
 * Rewrites parsed DWARF units into new .debug_info and .debug_abbrev bytes that hold only each
 * unit's root and the entries of functions and inlined calls with code. reducedDwarf feeds the
 * units in order to one Reducer. addUnit filters the root's attributes, addFrames walks the tree
 * keeping frames and lifting frames found under other entries into their place, and writeUnit
 * serializes the unit at the end of info_. Entries with the same tag, children flag and attribute
 * layout share an abbreviation code, collected in codes_ while writing. result() then emits the
 * single abbreviation table that every unit header points to at offset 0. Strings go to the shared
 * StringTable as .debug_str offsets.
 */
#include "stacks/reduced_dwarf.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include "installer/log/function_name.h"
#include "stacks/dwarf.h"
#include "stacks/frame_names.h"

namespace installer::stacks {
namespace {

using namespace dwarf;
using Bytes = std::vector<unsigned char>;

// layout() is the part that goes into the abbreviation; encoded holds the bytes that go into
// .debug_info.
struct OutAttribute {
  std::uint64_t name, form;
  std::int64_t implicitConstant;
  Bytes encoded;

  auto layout() const { return std::tuple(name, form, implicitConstant); }
};

struct OutEntry {
  std::uint64_t tag;
  std::vector<OutAttribute> attributes;
  std::vector<OutEntry> children;
};

bool isFunctionTag(std::uint64_t tag) {
  return tag == kTagSubprogram || tag == kTagInlinedSubroutine || tag == kTagEntryPoint;
}

bool isOneOf(std::uint64_t form, std::initializer_list<std::uint64_t> forms) {
  return std::find(forms.begin(), forms.end(), form) != forms.end();
}

bool isAddress(std::uint64_t form) {
  return isOneOf(form, {kAddr, kAddrx, kAddrx1, kAddrx2, kAddrx3, kAddrx4, kGnuAddrIndex});
}

// Whether libbacktrace takes the entry to have code: a range list, or both ends of one range.
bool hasCode(const Entry& entry) {
  bool low = false, high = false;
  for (const Attribute& attribute : entry.attributes) {
    if (attribute.name == kLowPc) low = low || isAddress(attribute.form);
    if (attribute.name == kHighPc)
      high = high || isAddress(attribute.form) || constantOf(attribute);
    // A ranges attribute with a constant or offset form is enough on its own, whatever the low and
    // high attributes are.
    if (attribute.name == kRanges &&
        (constantOf(attribute) ||
         isOneOf(attribute.form, {kSecOffset, kRnglistx, kRefSup4, kRefSup8, kLoclistx})))
      return true;
  }
  return low && high;
}

// The forms whose values point into sections that the reduced information does not carry.
bool needsLeftOutSection(std::uint64_t form) {
  return isOneOf(form, {kStrx, kStrx1, kStrx2, kStrx3, kStrx4, kAddrx, kAddrx1, kAddrx2, kAddrx3,
                        kAddrx4, kGnuAddrIndex, kGnuStrIndex, kGnuRefAlt, kGnuStrpAlt, kStrpSup,
                        kRefSup4, kRefSup8, kLoclistx});
}

// Lowest `size` bytes of value, low byte first: (0x1234, 4) gives 34 12 00 00.
Bytes littleEndian(std::uint64_t value, int size) {
  Bytes bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return bytes;
}

// ULEB128: seven bits per byte, low bits first, with the high bit set while more bytes follow. 300
// gives 0xAC 0x02.
void appendUleb(Bytes& out, std::uint64_t value) {
  do {
    const unsigned char low = value & 0x7F;
    value >>= 7;
    out.push_back(value ? low | 0x80 : low);
  } while (value);
}

// SLEB128 stops once the rest is all sign bits and bit 6 of the last byte agrees with the sign, so
// 64 needs 0xC0 0x00 while -2 is the single byte 0x7E. A right shift of a negative value keeps its
// sign in C++20.
void appendSleb(Bytes& out, std::int64_t value) {
  while (true) {
    const unsigned char low = value & 0x7F;
    value >>= 7;
    const bool done = (value == 0 && !(low & 0x40)) || (value == -1 && (low & 0x40));
    out.push_back(done ? low : low | 0x80);
    if (done) return;
  }
}

// info_ grows unit by unit and codes_ collects abbreviations across all units, so result() is
// called once, after every addUnit.
class Reducer {
 public:
  Reducer(const std::vector<Unit>& units, const DwarfSections& sections, StringTable& strings)
      : index_(units), sections_(sections), strings_(strings) {}

  Result<> addUnit(const Unit& unit) {
    // recordedName needs the offset to resolve this unit's unit-relative references.
    unitOffset_ = unit.offset;
    OutEntry root{unit.root.tag, {}, {}};
    // The root keeps its line-table and range-list offsets into sections that stay as they are. It
    // keeps the range-list base too, so rnglistx values in frames still resolve.
    for (const Attribute& attribute : unit.root.attributes) {
      // The bases of string and address indexes would point into sections left out.
      if (!isOneOf(attribute.name,
                   {kName, kCompDir, kLowPc, kHighPc, kRanges, kStmtList, kRnglistsBase}))
        continue;
      auto copied = kept(attribute);
      if (!copied) return std::unexpected(copied.error());
      root.attributes.push_back(std::move(*copied));
    }
    for (const Entry& child : unit.root.children) {
      if (auto added = addFrames(child, root.children); !added) return added;
    }
    writeUnit(unit, root);
    return {};
  }

  // Rvalue-qualified because it moves info_ out. Abbreviation i + 1 is signatures_[i], each one
  // closed by two zero bytes, and the table by one more zero.
  ReducedDwarf result() && {
    ReducedDwarf reduced{std::move(info_), {}};
    for (std::size_t i = 0; i < signatures_.size(); ++i) {
      const auto& [tag, hasChildren, layouts] = *signatures_[i];
      Bytes& out = reduced.abbreviations;
      appendUleb(out, i + 1);
      appendUleb(out, tag);
      out.push_back(hasChildren ? 1 : 0);
      for (const auto& [name, form, implicitConstant] : layouts) {
        appendUleb(out, name);
        appendUleb(out, form);
        if (form == kImplicitConst) appendSleb(out, implicitConstant);
      }
      out.push_back(0);
      out.push_back(0);
    }
    reduced.abbreviations.push_back(0);
    return reduced;
  }

 private:
  using Layouts = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t>>;
  using Signature = std::tuple<std::uint64_t, bool, Layouts>;

  // The attribute as the reduced information holds it: a string of .debug_str moved to the new
  // table, any other value as it stands.
  Result<OutAttribute> kept(const Attribute& attribute) {
    // The offset in the message is the attribute's position in the input .debug_info.
    if (needsLeftOutSection(attribute.form))
      return fail(".debug_info at offset " +
                  std::to_string(attribute.encoded.data() - sections_.info.data()) + ": form " +
                  std::to_string(attribute.form) + " points into a section left out");
    if (attribute.form == kStrp) {
      const auto text = stringOf(attribute, sections_);
      if (!text) return fail(".debug_info: a string past the end of .debug_str");
      // The offset into the new string table is written in 4 bytes, the size of DW_FORM_strp in
      // 32-bit DWARF.
      return OutAttribute{attribute.name, kStrp, 0, littleEndian(strings_.offsetOf(*text), 4)};
    }
    // Other values are copied byte for byte. None of the attribute names kept refer to other
    // entries, so the bytes stay valid though the entries move.
    return OutAttribute{attribute.name, attribute.form, attribute.implicitConstant,
                        Bytes(attribute.encoded.begin(), attribute.encoded.end())};
  }

  // The frames of `entry` and below it, added to `siblings`: the entry itself with the frames
  // below it as its children, or where it is no frame, those frames in its place.
  Result<> addFrames(const Entry& entry, std::vector<OutEntry>& siblings) {
    // A function without code, such as a declaration or abstract instance, is dropped like any
    // other non-frame, but frames among its children are still lifted to the parent.
    if (!isFunctionTag(entry.tag) || !hasCode(entry)) {
      for (const Entry& child : entry.children) {
        if (auto added = addFrames(child, siblings); !added) return added;
      }
      return {};
    }
    OutEntry frame{entry.tag, {}, {}};
    for (const Attribute& attribute : entry.attributes) {
      // The entry's own name attributes are not copied; the name comes from recordedName below and
      // is placed last in the entry.
      if (!isOneOf(attribute.name, {kLowPc, kHighPc, kRanges, kCallFile, kCallLine})) continue;
      auto copied = kept(attribute);
      if (!copied) return std::unexpected(copied.error());
      frame.attributes.push_back(std::move(*copied));
    }
    // Without a name libbacktrace shows no frame for it, but still counts its code as the unit's.
    if (auto name = recordedName(entry, unitOffset_, index_, sections_)) {
      // log::functionName gives the frame's text; the tests expect _ZN9installer1fEv to become
      // installer::f.
      frame.attributes.push_back(
          {kName, kStrp, 0, littleEndian(strings_.offsetOf(log::functionName(*name)), 4)});
    }
    for (const Entry& child : entry.children) {
      if (auto added = addFrames(child, frame.children); !added) return added;
    }
    siblings.push_back(std::move(frame));
    return {};
  }

  // Codes are handed out from 1 in order of first use. std::map keys never move, so signatures_
  // can keep pointers to them.
  std::uint64_t codeOf(const OutEntry& entry) {
    Layouts layouts;
    for (const OutAttribute& attribute : entry.attributes) layouts.push_back(attribute.layout());
    Signature signature{entry.tag, !entry.children.empty(), std::move(layouts)};
    auto [found, added] = codes_.try_emplace(std::move(signature), codes_.size() + 1);
    if (added) signatures_.push_back(&found->first);
    return found->second;
  }

  void writeEntry(const OutEntry& entry) {
    appendUleb(info_, codeOf(entry));
    for (const OutAttribute& attribute : entry.attributes)
      info_.insert(info_.end(), attribute.encoded.begin(), attribute.encoded.end());
    // A childless entry gets no terminating zero, which matches the 0 children flag in its
    // abbreviation.
    if (entry.children.empty()) return;
    for (const OutEntry& child : entry.children) writeEntry(child);
    info_.push_back(0);
  }

  void writeUnit(const Unit& unit, const OutEntry& root) {
    const std::size_t start = info_.size();
    info_.resize(start + 4);  // the length, once known
    for (unsigned char byte : littleEndian(kVersion, 2)) info_.push_back(byte);
    info_.push_back(unit.type);
    info_.push_back(unit.addressSize);
    for (unsigned char byte : littleEndian(0, 4)) info_.push_back(byte);  // the one table
    writeEntry(root);
    // The length counts everything after the length field: 8 header bytes plus the entries.
    const Bytes length = littleEndian(info_.size() - start - 4, 4);
    std::copy(length.begin(), length.end(), info_.begin() + start);
  }

  // Built over every unit, so names can be followed through references.
  EntryIndex index_;
  const DwarfSections& sections_;
  StringTable& strings_;
  std::uint64_t unitOffset_ = 0;
  Bytes info_;
  std::map<Signature, std::uint64_t> codes_;
  std::vector<const Signature*> signatures_;  // by code, from 1
};

}  // namespace

// Units are reduced in order, and the first failure stops them all. The abbreviation table is made
// last because its codes come from every unit.
Result<ReducedDwarf> reducedDwarf(const std::vector<Unit>& units, const DwarfSections& sections,
                                  StringTable& strings) {
  Reducer reducer(units, sections, strings);
  for (const Unit& unit : units) {
    if (auto added = reducer.addUnit(unit); !added) return std::unexpected(added.error());
  }
  return std::move(reducer).result();
}

}  // namespace installer::stacks
