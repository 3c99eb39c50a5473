/*
 * Looks up the name libbacktrace would show for an entry. EntryIndex maps every entry's
 * .debug_info offset to the entry and its unit, so that references can be followed across units.
 * It stores pointers into the units, so the units must outlive the index and must not be changed
 * while it is in use.
 */
#include "stacks/frame_names.h"

#include "stacks/dwarf.h"

namespace installer::stacks {
namespace {

bool isLinkageName(std::uint64_t name) {
  return name == dwarf::kLinkageName || name == dwarf::kMipsLinkageName;
}

// A definition leads to its declaration (kDeclarationOf) one level deep in GCC's output: the
// bound only stops a loop in damaged information.
constexpr int kMostDeclarationLinks = 16;

// Returns the referenced entry's first linkage name that resolves to a string. Failing that, it
// returns a name found through the entry's declaration, and failing that, its first plain name.
// depth counts the links followed, so the seventeenth link yields none.
std::optional<std::string_view> referencedName(const Attribute& reference, std::uint64_t unitOffset,
                                               const EntryIndex& index,
                                               const DwarfSections& sections, int depth) {
  const std::optional<std::uint64_t> offset = referenceOf(reference, unitOffset);
  if (!offset || depth > kMostDeclarationLinks) return std::nullopt;
  const std::optional<EntryIndex::Found> found = index.find(*offset);
  if (!found) return std::nullopt;
  std::optional<std::string_view> name;
  for (const Attribute& attribute : found->entry->attributes) {
    if (isLinkageName(attribute.name)) {
      if (auto linkage = stringOf(attribute, sections)) return linkage;
    } else if (attribute.name == dwarf::kDeclarationOf) {
      if (auto declared = referencedName(attribute, found->unitOffset, index, sections, depth + 1))
        name = declared;
    } else if (attribute.name == dwarf::kName && !name) {
      name = stringOf(attribute, sections);
    }
  }
  return name;
}

}  // namespace

EntryIndex::EntryIndex(const std::vector<Unit>& units) {
  for (const Unit& unit : units) add(unit.root, unit.offset);
}

// Depth first; if two entries share an offset, emplace keeps the first.
void EntryIndex::add(const Entry& entry, std::uint64_t unitOffset) {
  entries_.emplace(entry.offset, Found{&entry, unitOffset});
  for (const Entry& child : entry.children) add(child, unitOffset);
}

std::optional<EntryIndex::Found> EntryIndex::find(std::uint64_t offset) const {
  auto found = entries_.find(offset);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

// Attributes are taken in order. A linkage name wins and stops later references from replacing it,
// and a referenced name replaces a plain name read earlier. A plain name is used only while
// nothing else is found, so kName followed by an abstract origin gives the origin's name.
std::optional<std::string_view> recordedName(const Entry& entry, std::uint64_t unitOffset,
                                             const EntryIndex& index,
                                             const DwarfSections& sections) {
  std::optional<std::string_view> name;
  bool fromLinkage = false;
  for (const Attribute& attribute : entry.attributes) {
    if (isLinkageName(attribute.name)) {
      if (auto linkage = stringOf(attribute, sections)) {
        name = linkage;
        fromLinkage = true;
      }
    } else if ((attribute.name == dwarf::kAbstractOrigin ||
                attribute.name == dwarf::kDeclarationOf) &&
               !fromLinkage) {
      if (auto referenced = referencedName(attribute, unitOffset, index, sections, 0))
        name = referenced;
    } else if (attribute.name == dwarf::kName && !name) {
      name = stringOf(attribute, sections);
    }
  }
  return name;
}

}  // namespace installer::stacks
