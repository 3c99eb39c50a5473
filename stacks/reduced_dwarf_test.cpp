/*
 * Writes one DWARF 5 compile unit from a tree of TestEntry, reduces it with reducedDwarf, reads
 * the reduced sections back with readUnits and prints the root as text, so each case compares a
 * whole reduced tree with a single string. Writer turns the tree into .debug_info and
 * .debug_abbrev and resolves label references once all offsets are known; shown and tagOf produce
 * the text. The tests cover how each frame's name is chosen, which entries survive and how they
 * nest, and the refusal of address-index forms.
 */
#include "stacks/reduced_dwarf.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "stacks/dwarf.h"

namespace installer::stacks {
namespace {

using namespace dwarf;
using Bytes = std::vector<unsigned char>;

// DWARF codes for the unit's tag, for entries that are never frames, and for the producer
// attribute that reduction drops.
constexpr std::uint64_t kTagCompileUnit = 0x11, kTagLexicalBlock = 0x0b, kTagVariable = 0x34,
                        kTagNamespace = 0x39, kProducer = 0x25;

// An attribute of the debug information written for a test: a name and a form with its value's
// bytes. A reference names the entry it points to by its label.
struct TestAttribute {
  // value holds the bytes written to .debug_info; it is empty when target is set.
  std::uint64_t name, form;
  Bytes value;
  std::string target;  // for DW_FORM_ref4: the label of the entry pointed to
};

struct TestEntry {
  std::uint64_t tag;
  std::vector<TestAttribute> attributes;
  std::vector<TestEntry> children;
  // A non-empty label makes the entry a reference target; labels must be unique, as offsets keeps
  // only one per label.
  std::string label;
};

Bytes bytesOf(std::uint64_t value, int size) {
  Bytes bytes;
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return bytes;
}

// A DW_FORM_string value: the characters inline, followed by a terminating zero.
Bytes text(const std::string& value) {
  Bytes bytes(value.begin(), value.end());
  bytes.push_back(0);
  return bytes;
}

// Strings are inline. References are 4-byte unit offsets filled in later. The address is 8 bytes,
// high_pc is a 4-byte length, and the call line is one byte, so it must stay below 256.
TestAttribute name(const std::string& value) { return {kName, kString, text(value), ""}; }
TestAttribute linkage(const std::string& value) { return {kLinkageName, kString, text(value), ""}; }
TestAttribute origin(const std::string& label) { return {kAbstractOrigin, kRef4, {}, label}; }
TestAttribute declarationOf(const std::string& label) { return {kDeclarationOf, kRef4, {}, label}; }
TestAttribute lowPc(std::uint64_t address) { return {kLowPc, kAddr, bytesOf(address, 8), ""}; }
TestAttribute length(std::uint64_t size) { return {kHighPc, kData4, bytesOf(size, 4), ""}; }
TestAttribute callLine(std::uint64_t line) { return {kCallLine, kData1, bytesOf(line, 1), ""}; }

// One unit that holds `children`, in DWARF 5 with one abbreviation per entry; references are
// resolved once every entry's offset is known.
struct Writer {
  Bytes info, abbreviations;
  std::map<std::string, std::size_t> offsets;
  // Where each ref4 placeholder sits in info, with the label it must point to.
  std::vector<std::pair<std::size_t, std::string>> references;
  std::uint64_t nextCode = 1;

  // Each entry gets a fresh code written as one byte, so a unit can hold at most 127 entries.
  // Tags, names and forms are single bytes as well.
  void entry(const TestEntry& e) {
    const std::uint64_t code = nextCode++;
    abbreviations.push_back(static_cast<unsigned char>(code));
    abbreviations.push_back(static_cast<unsigned char>(e.tag));
    abbreviations.push_back(e.children.empty() ? 0 : 1);
    for (const TestAttribute& a : e.attributes) {
      abbreviations.push_back(static_cast<unsigned char>(a.name));  // each below 0x80
      abbreviations.push_back(static_cast<unsigned char>(a.form));
    }
    abbreviations.push_back(0);
    abbreviations.push_back(0);
    // Measured from the start of info, which is the unit's start, so it is already the
    // unit-relative offset DW_FORM_ref4 needs.
    if (!e.label.empty()) offsets[e.label] = info.size();
    info.push_back(static_cast<unsigned char>(code));
    for (const TestAttribute& a : e.attributes) {
      if (!a.target.empty()) {
        references.push_back({info.size(), a.target});
        // Four zero bytes, overwritten in unit().
        info.resize(info.size() + 4);
      } else {
        info.insert(info.end(), a.value.begin(), a.value.end());
      }
    }
    if (e.children.empty()) return;
    for (const TestEntry& child : e.children) entry(child);
    // A zero ends the children of an entry whose abbreviation says it has some.
    info.push_back(0);
  }

  // Call it once per Writer: info is reset here, but abbreviations, offsets, references and
  // nextCode carry over.
  DwarfSections unit(const TestEntry& root) {
    // A length placeholder, then version, unit type, address size 8 and abbreviation offset 0: 12
    // header bytes.
    info = bytesOf(0, 4);
    for (unsigned char b : bytesOf(kVersion, 2)) info.push_back(b);
    info.push_back(kCompileUnit);
    info.push_back(8);
    for (unsigned char b : bytesOf(0, 4)) info.push_back(b);
    entry(root);
    // A zero ends the abbreviation table.
    abbreviations.push_back(0);
    // The unit length leaves out its own four bytes.
    const Bytes size = bytesOf(info.size() - 4, 4);
    std::copy(size.begin(), size.end(), info.begin());
    for (const auto& [at, label] : references) {
      // at() throws on a label that no entry carries.
      const Bytes offset = bytesOf(offsets.at(label), 4);
      std::copy(offset.begin(), offset.end(), info.begin() + at);
    }
    // There is no .debug_str, as every test string is inline.
    return {info, abbreviations, {}, {}};
  }
};

// Only the unit and the two frame tags have words. Any other tag prints by number, so a lexical
// block left in would show as "tag 11".
std::string tagOf(std::uint64_t tag) {
  switch (tag) {
    case kTagCompileUnit:
      return "unit";
    case kTagSubprogram:
      return "function";
    case kTagInlinedSubroutine:
      return "inlined";
  }
  return "tag " + std::to_string(tag);
}

// An entry of the reduced information as the table below writes it: its tag, the name it
// carries, its attributes' names, its children in brackets.
std::string shown(const Entry& entry, const DwarfSections& sections) {
  std::string out = tagOf(entry.tag);
  for (const Attribute& attribute : entry.attributes) {
    // Reduced names are strp offsets read back through output's string section; "?" marks one that
    // does not resolve.
    if (attribute.name == kName)
      out += " \"" + std::string(stringOf(attribute, sections).value_or("?")) + "\"";
    else if (attribute.name == kLowPc)
      out += " low";
    else if (attribute.name == kHighPc)
      out += " high";
    else if (attribute.name == kCallLine)
      out += " line " + std::to_string(constantOf(attribute).value_or(0));
    else
      out += " attribute " + std::to_string(attribute.name);
  }
  if (entry.children.empty()) return out;
  out += " [";
  for (std::size_t i = 0; i < entry.children.size(); ++i)
    out += (i ? ", " : "") + shown(entry.children[i], sections);
  return out + "]";
}

// The unit of `children` reduced, read back and shown.
std::string reducedOf(std::vector<TestEntry> children) {
  // The root carries a name and a producer, so every result also shows that only the name
  // survives.
  Writer writer;
  const DwarfSections input =
      writer.unit({kTagCompileUnit,
                   {name("a.cpp"), {kProducer, kString, text("GNU C++"), ""}},
                   std::move(children),
                   ""});
  auto units = readUnits(input);
  if (!units) return "unreadable: " + units.error().message();
  StringTable strings;
  auto reduced = reducedDwarf(*units, input, strings);
  if (!reduced) return "not reduced: " + reduced.error().message();
  // The reduced info and abbreviations, plus the strings the reducer added; there is no line data.
  const DwarfSections output{reduced->info, reduced->abbreviations, strings.bytes(), {}};
  auto read = readUnits(output);
  if (!read) return "reduced unreadable: " + read.error().message();
  // Only the first unit is shown, since the input has just one.
  return shown(read->front().root, output);
}

// Entries without code, like the declaration and the abstract instances, vanish, so each case
// leaves exactly one function. Its name comes after low and high because addFrames appends it
// last. An empty expected name means the frame has no name at all.
TEST(ReducedDwarf, NamesEachFrameAsLibbacktraceFindsTheName) {
  const TestEntry declaration{kTagSubprogram, {name("declared")}, {}, "declaration"};
  struct Case {
    const char* what;
    std::vector<TestEntry> children;
    std::string name;  // as the frame shows it
  } cases[] = {
      {"its own linkage name, shown",
       {{kTagSubprogram, {linkage("_ZN9installer1fEv"), lowPc(0x1000), length(8)}, {}, ""}},
       "installer::f"},
      {"the linkage name before the plain name",
       {{kTagSubprogram,
         {name("f"), linkage("_ZN9installer1fEv"), lowPc(0x1000), length(8)},
         {},
         ""}},
       "installer::f"},
      {"the plain name of a function with internal linkage",
       {{kTagSubprogram, {name("helper"), lowPc(0x1000), length(8)}, {}, ""}},
       "helper"},
      {"its abstract origin's linkage name, over its own plain name",
       {{kTagSubprogram, {linkage("_ZN9installer1gEv")}, {}, "abstract"},
        {kTagSubprogram, {name("g"), origin("abstract"), lowPc(0x1000), length(8)}, {}, ""}},
       "installer::g"},
      {"its own linkage name, over its abstract origin's",
       {{kTagSubprogram, {linkage("_ZN9installer1gEv")}, {}, "abstract"},
        {kTagSubprogram,
         {linkage("_ZN9installer1hEv"), origin("abstract"), lowPc(0x1000), length(8)},
         {},
         ""}},
       "installer::h"},
      {"the declaration's name through the definition's link to it",
       {declaration,
        {kTagSubprogram, {declarationOf("declaration"), lowPc(0x1000), length(8)}, {}, ""}},
       "declared"},
      {"through the abstract origin to its declaration",
       {declaration,
        {kTagSubprogram, {declarationOf("declaration")}, {}, "abstract"},
        {kTagSubprogram, {origin("abstract"), lowPc(0x1000), length(8)}, {}, ""}},
       "declared"},
      {"an abstract origin's own abstract origin is not followed",
       {{kTagSubprogram, {linkage("_ZN9installer1gEv")}, {}, "first"},
        {kTagSubprogram, {origin("first")}, {}, "abstract"},
        {kTagSubprogram, {name("own"), origin("abstract"), lowPc(0x1000), length(8)}, {}, ""}},
       "own"},
      {"no name anywhere: its code kept, without a name",
       {{kTagSubprogram, {lowPc(0x1000), length(8)}, {}, ""}},
       ""},
  };
  for (const Case& c : cases) {
    const std::string named = c.name.empty() ? "" : " \"" + c.name + "\"";
    EXPECT_EQ("unit \"a.cpp\" [function low high" + named + "]", reducedOf(c.children)) << c.what;
  }
}

// Frames nest only within other frames: lexical blocks and namespaces disappear and their frames
// take their place. A subprogram with low_pc alone has no code, so its inlined child moves up to
// the unit.
TEST(ReducedDwarf, KeepsTheFramesThatHaveCodeInTheirNesting) {
  const TestEntry inlined{
      kTagInlinedSubroutine, {name("inner"), lowPc(0x1010), length(4), callLine(12)}, {}, ""};
  struct Case {
    const char* what;
    std::vector<TestEntry> children;
    std::string unit;
  } cases[] = {
      {"an inlined call in a lexical block: a child of its function",
       {{kTagSubprogram,
         {name("outer"), lowPc(0x1000), length(0x40)},
         {{kTagLexicalBlock, {lowPc(0x1008), length(8)}, {inlined}, ""}},
         ""}},
       "unit \"a.cpp\" [function low high \"outer\" [inlined low high line 12 \"inner\"]]"},
      {"an inlined call in an inlined call",
       {{kTagSubprogram,
         {name("outer"), lowPc(0x1000), length(0x40)},
         {{kTagInlinedSubroutine,
           {name("middle"), lowPc(0x1008), length(0x10), callLine(7)},
           {inlined},
           ""}},
         ""}},
       "unit \"a.cpp\" [function low high \"outer\" [inlined low high line 7 \"middle\" "
       "[inlined low high line 12 \"inner\"]]]"},
      {"functions in a namespace: in its place",
       {{kTagNamespace,
         {name("installer")},
         {{kTagSubprogram, {name("f"), lowPc(0x1000), length(8)}, {}, ""},
          {kTagSubprogram, {name("g"), lowPc(0x1010), length(8)}, {}, ""}},
         ""}},
       "unit \"a.cpp\" [function low high \"f\", function low high \"g\"]"},
      {"declarations, abstract instances and variables: left out",
       {{kTagSubprogram, {name("declared")}, {{kTagVariable, {name("v")}, {}, ""}}, ""},
        {kTagVariable, {name("global"), lowPc(0x2000)}, {}, ""},
        {kTagSubprogram, {name("f"), lowPc(0x1000), length(8)}, {}, ""}},
       "unit \"a.cpp\" [function low high \"f\"]"},
      {"a start address without an end: no code",
       {{kTagSubprogram, {name("f"), lowPc(0x1000)}, {inlined}, ""}},
       "unit \"a.cpp\" [inlined low high line 12 \"inner\"]"},
      {"the unit's producer: left out, its name kept", {}, "unit \"a.cpp\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.unit, reducedOf(c.children)) << c.what;
  }
}

// DW_FORM_addrx1 needs the address section, which the reduced information does not carry, so
// reduction fails before anything is read back.
TEST(ReducedDwarf, RefusesFormsThatPointIntoSectionsLeftOut) {
  const std::string reduced =
      reducedOf({{kTagSubprogram, {name("f"), {kLowPc, kAddrx1, {0}, ""}, length(8)}, {}, ""}});
  EXPECT_NE(std::string::npos, reduced.find("not reduced: ")) << reduced;
  EXPECT_NE(std::string::npos, reduced.find("points into a section left out")) << reduced;
}

}  // namespace
}  // namespace installer::stacks
