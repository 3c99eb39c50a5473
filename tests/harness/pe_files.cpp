/*
 * Builds and reads PE images with its own byte-level code. minimalWindowsStub writes the headers
 * and a section table, builds the resource section from stubResources, and appends a one-symbol
 * COFF table with its string table. It sets the checksum last, because the checksum covers every
 * other byte. resourcesOf walks an image's resource directory through three levels (type, id and
 * language), and checksumOfWholeFile computes the value that recordedChecksum reads back. numberAt
 * and putNumber read and write little-endian numbers.
 */
#include "tests/harness/pe_files.h"

#include <cstring>
#include <string_view>

#include "common/payload/format.h"

namespace installer::harness {
namespace {

// The optional header follows the 4-byte signature and the 20-byte file header. The section table
// follows the optional header, at 0x80 + 24 + 240 = 0x188.
constexpr std::size_t kPe = 0x80, kOptional = kPe + 24, kOptionalSize = 240,
                      kSectionTable = kOptional + kOptionalSize, kHeadersSize = 0x400;
constexpr std::uint32_t kFileAlignment = 0x200, kSectionAlignment = 0x1000;
// These offsets are inside the optional header. The data directories take eight bytes each.
constexpr std::size_t kChecksumAt = kOptional + 64, kDirectoriesAt = kOptional + 112;

std::uint64_t numberAt(const std::string& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  return value;
}

void putNumber(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  // Writing past the end grows the string with zeros, which lets callers append a number at
  // bytes.size().
  if (bytes.size() < at + static_cast<std::size_t>(size)) bytes.resize(at + size);
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t alignedTo(std::size_t size, std::uint32_t alignment) {
  // Rounds up to a multiple: 1 becomes 0x200 with alignment 0x200, while 0x200 and 0 stay as they
  // are.
  return static_cast<std::uint32_t>((size + alignment - 1) / alignment * alignment);
}

// The resource section, at `rva`, of `resources` sorted by type and id, one language each: the
// root's directory, each type's, each id's, the data entries, then the data.
std::string resourceSection(const std::vector<PeResource>& resources, std::uint32_t rva) {
  // Only consecutive resources of the same type are grouped, so the input must already be sorted
  // by type.
  std::vector<std::vector<const PeResource*>> types;
  for (const PeResource& r : resources) {
    if (types.empty() || types.back().front()->type != r.type) types.emplace_back();
    types.back().push_back(&r);
  }
  // All offsets are fixed before anything is written. For the four stub resources, each of a
  // different type, the root takes 16 + 32 = 48 bytes, the type directories end at 144, the id
  // directories at 240, and the 16-byte data entries at 304, where the data begins.
  std::size_t next = 16 + 8 * types.size();
  std::vector<std::size_t> typeAt, idAt, entryAt;
  for (const auto& ids : types) typeAt.push_back(next), next += 16 + 8 * ids.size();
  for (std::size_t i = 0; i < resources.size(); ++i) idAt.push_back(next), next += 16 + 8;
  for (std::size_t i = 0; i < resources.size(); ++i) entryAt.push_back(next), next += 16;
  std::string section(next, '\0');
  // Only the id-entry count at +14 is set, and the named count at +12 stays zero.
  putNumber(section, 14, types.size(), 2);
  std::size_t resource = 0;
  for (std::size_t t = 0; t < types.size(); ++t) {
    putNumber(section, 16 + 8 * t, types[t].front()->type, 4);
    // The high bit marks an offset that points at a subdirectory. The language entry below has no
    // high bit and points at a data entry.
    putNumber(section, 16 + 8 * t + 4, 0x80000000 | typeAt[t], 4);
    putNumber(section, typeAt[t] + 14, types[t].size(), 2);
    for (std::size_t i = 0; i < types[t].size(); ++i, ++resource) {
      const PeResource& r = *types[t][i];
      putNumber(section, typeAt[t] + 16 + 8 * i, r.id, 4);
      putNumber(section, typeAt[t] + 16 + 8 * i + 4, 0x80000000 | idAt[resource], 4);
      putNumber(section, idAt[resource] + 14, 1, 2);
      putNumber(section, idAt[resource] + 16, r.language, 4);
      putNumber(section, idAt[resource] + 20, entryAt[resource], 4);
      // Each resource's data starts on an 8-byte boundary. Its data entry holds an RVA, so data at
      // offset 304 (0x130) in a section at 0x3000 is recorded as 0x3130.
      section.resize(alignedTo(section.size(), 8));
      putNumber(section, entryAt[resource], rva + section.size(), 4);
      putNumber(section, entryAt[resource] + 4, r.bytes.size(), 4);
      section += r.bytes;
    }
  }
  return section;
}

struct Section {
  std::string name;
  std::uint32_t characteristics;
  std::string bytes;
};

// A PNG's signature and enough after it for Windows' checks of an icon's image.
const std::string kIconImage = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(24, 'i');

std::vector<PeResource> stubResources() {
  // Builds a six-byte header followed by one 14-byte entry: the inline eight bytes, the image's
  // size, and id 1 of the type-3 icon resource.
  std::string group(6, '\0');
  putNumber(group, 2, 1, 2);
  putNumber(group, 4, 1, 2);
  group += std::string("\x10\x10\0\0\x01\0\x20\0", 8);  // 16 by 16, one plane, 32 bits
  putNumber(group, group.size(), kIconImage.size(), 4);
  putNumber(group, group.size(), 1, 2);  // RT_ICON 1
  // The list is already sorted by type, as resourceSection requires.
  return {{3, 1, 0x409, kIconImage},
          {14, 1, 0x409, group},
          {16, 1, 0x409, "the project's version information"},
          {24, 1, 0x409, "<assembly/>"}};
}

}  // namespace

std::string minimalWindowsStub() {
  // The empty bytes of .rsrc are replaced once its rva is known. The name "/4" refers to offset 4
  // of the string table appended at the end, which is where ".debug_info" sits.
  const std::vector<Section> sections = {
      {".text", 0x60000020, "\xC3"},
      {".pistub", 0x40000040, std::string(kStubMark)},
      {".rsrc", 0xC0000040, ""},
      {".reloc", 0x42000040, std::string("\0\x10\0\0\x08\0\0\0", 8)},
      {"/4", 0x42000040, "debug information"},
  };
  // The headers fill the first 0x400 bytes, left as zeros except where set. The section table has
  // room for (0x400 - 0x188) / 40 = 15 entries.
  std::string image(kHeadersSize, '\0');
  image[0] = 'M', image[1] = 'Z';
  putNumber(image, 0x3C, kPe, 4);
  image.replace(kPe, 4, std::string("PE\0\0", 4));
  putNumber(image, kPe + 4, 0x8664, 2);
  putNumber(image, kPe + 6, sections.size(), 2);
  putNumber(image, kPe + 20, kOptionalSize, 2);
  putNumber(image, kPe + 22, 0x26, 2);
  putNumber(image, kOptional, 0x20B, 2);
  putNumber(image, kOptional + 16, 0x1000, 4);
  putNumber(image, kOptional + 24, 0x140000000, 8);
  putNumber(image, kOptional + 32, kSectionAlignment, 4);
  putNumber(image, kOptional + 36, kFileAlignment, 4);
  putNumber(image, kOptional + 40, 4, 2);
  putNumber(image, kOptional + 48, 5, 2);
  putNumber(image, kOptional + 50, 2, 2);
  putNumber(image, kOptional + 60, kHeadersSize, 4);
  putNumber(image, kOptional + 68, 3, 2);  // a console program
  putNumber(image, kOptional + 108, 16, 4);
  // The RVAs advance in steps rounded up to 0x1000, while file offsets advance in steps rounded up
  // to 0x200.
  std::uint32_t rva = kSectionAlignment;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    const std::string bytes = s.name == ".rsrc" ? resourceSection(stubResources(), rva) : s.bytes;
    const std::size_t entry = kSectionTable + 40 * i;
    image.replace(entry, s.name.size(), s.name);
    putNumber(image, entry + 8, bytes.size(), 4);
    putNumber(image, entry + 12, rva, 4);
    putNumber(image, entry + 16, alignedTo(bytes.size(), kFileAlignment), 4);
    // The image's size before the append is already 0x200-aligned by the resize below.
    putNumber(image, entry + 20, image.size(), 4);
    putNumber(image, entry + 36, s.characteristics, 4);
    // Data directory 2 gets the resource section and directory 5 the relocations.
    if (s.name == ".rsrc") putNumber(image, kDirectoriesAt + 2 * 8, rva, 4);
    if (s.name == ".rsrc") putNumber(image, kDirectoriesAt + 2 * 8 + 4, bytes.size(), 4);
    if (s.name == ".reloc") putNumber(image, kDirectoriesAt + 5 * 8, rva, 4);
    if (s.name == ".reloc") putNumber(image, kDirectoriesAt + 5 * 8 + 4, bytes.size(), 4);
    image += bytes;
    image.resize(alignedTo(image.size(), kFileAlignment));
    rva += alignedTo(bytes.size(), kSectionAlignment);
  }
  // After the loop, rva is where the last section ends in memory, and it is written as the image's
  // size.
  putNumber(image, kOptional + 56, rva, 4);
  // One symbol, then the string table that holds the debug section's long name.
  putNumber(image, kPe + 12, image.size(), 4);
  putNumber(image, kPe + 16, 1, 4);
  // The symbol's 18-byte record is filler.
  image += std::string(18, 's');
  const std::string strings = ".debug_info";
  // The string table begins with its total size, including those four bytes: 4 + 11 + 1 = 16.
  putNumber(image, image.size(), 4 + strings.size() + 1, 4);
  image += strings + '\0';
  // The field is still zero here and checksumOfWholeFile skips it anyway. Any later change to the
  // image would need the checksum written again.
  putNumber(image, kChecksumAt, checksumOfWholeFile(image), 4);
  return image;
}

std::vector<PeResource> resourcesOf(const std::string& file) {
  // Past this check, a truncated image makes numberAt throw.
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return {};
  const std::size_t pe = numberAt(file, 0x3C, 4), optional = pe + 24;
  // Only a section whose virtual address equals the directory's RVA exactly is taken as the
  // resource section.
  const std::uint64_t rva = numberAt(file, optional + 112 + 2 * 8, 4);
  std::size_t section = 0;
  std::uint64_t sectionRva = 0;
  // The section table follows the optional header, whose size the file header records at pe + 20.
  const std::size_t table = optional + numberAt(file, pe + 20, 2);
  for (std::size_t i = 0; i < numberAt(file, pe + 6, 2); ++i) {
    const std::size_t entry = table + 40 * i;
    if (numberAt(file, entry + 12, 4) != rva) continue;
    section = numberAt(file, entry + 20, 4);
    sectionRva = rva;
  }
  std::vector<PeResource> found;
  // If no section matches, or the matching one has a raw offset of 0, the result is empty.
  if (section == 0) return found;
  auto entries = [&](std::size_t directory) {
    // A directory's entry count is its named entries plus its id entries.
    return numberAt(file, section + directory + 12, 2) +
           numberAt(file, section + directory + 14, 2);
  };
  auto below = [&](std::size_t directory, std::size_t i) {
    // Masking off the high bit turns a subdirectory pointer into a plain offset from the section
    // start.
    return std::pair{numberAt(file, section + directory + 16 + 8 * i, 4),
                     numberAt(file, section + directory + 16 + 8 * i + 4, 4) & 0x7FFFFFFF};
  };
  for (std::size_t t = 0; t < entries(0); ++t) {
    const auto [type, ids] = below(0, t);
    for (std::size_t i = 0; i < entries(ids); ++i) {
      const auto [id, languages] = below(ids, i);
      for (std::size_t l = 0; l < entries(languages); ++l) {
        const auto [language, data] = below(languages, l);
        // Subtracting the section's RVA turns the data entry's RVA into an offset within the
        // section, so 0x3130 becomes 0x130.
        const std::uint64_t at = numberAt(file, section + data, 4) - sectionRva;
        found.push_back({static_cast<std::uint32_t>(type), static_cast<std::uint32_t>(id),
                         static_cast<std::uint32_t>(language),
                         file.substr(section + at, numberAt(file, section + data + 4, 4))});
      }
    }
  }
  return found;
}

std::uint32_t recordedChecksum(const std::string& file) {
  return static_cast<std::uint32_t>(numberAt(file, numberAt(file, 0x3C, 4) + 24 + 64, 4));
}

std::uint32_t checksumOfWholeFile(const std::string& file) {
  const std::size_t field = numberAt(file, 0x3C, 4) + 24 + 64;
  std::string padded = file;
  // The file is padded with zeros to whole 4-byte words, but the size added at the end is the
  // unpadded one.
  padded.resize(alignedTo(file.size(), 4));
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < padded.size(); at += 4) {
    // The checksum field is skipped, so a value already recorded there does not change the result.
    if (at == field) continue;
    // The carry is folded back in at each step, so the sum stays below 2^33.
    sum = (sum & 0xFFFFFFFF) + numberAt(padded, at, 4) + (sum >> 32);
  }
  sum = (sum & 0xFFFFFFFF) + (sum >> 32);
  // The sum is folded to 16 bits with end-around carry: 0x0001FFFF becomes 0xFFFF + 1 = 0x10000,
  // and the next line folds that to 0x0001.
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum + (sum >> 16)) & 0xFFFF;
  return static_cast<std::uint32_t>(sum + file.size());
}

}  // namespace installer::harness
