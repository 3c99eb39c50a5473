/*
 * Reads a PE resource section into a flat list of (type, id, language, bytes) resources, and
 * writes such a list back as a section. Reader walks the three directory levels recursively,
 * checks every offset against the section and turns data RVAs into section offsets.
 * resourceSection sorts the list and lays out every directory, then all 16-byte data entries, then
 * each resource's bytes aligned to 8. Since data entries record rva plus an offset, rva must be
 * where the section loads.
 */
#include "pack/stub/resource_tree.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "common/payload/little_endian.h"

namespace installer::packing {
namespace {

constexpr std::uint32_t kSubdirectory = 0x80000000;
constexpr std::size_t kDirectorySize = 16, kEntrySize = 8, kDataEntrySize = 16;

struct Reader {
  std::span<const unsigned char> section;
  std::uint32_t rva;
  std::vector<Resource>& resources;

  bool fits(std::uint64_t at, std::uint64_t size) const {
    return at <= section.size() && size <= section.size() - at;
  }

  // The directory at `at` of the given level (0 types, 1 ids, 2 languages), `path` the ids above.
  bool directory(std::uint64_t at, int level, std::array<std::uint32_t, 3> path) {
    if (!fits(at, kDirectorySize)) return false;
    const std::uint64_t named = loadLE(section, at + 12, 2), count = loadLE(section, at + 14, 2);
    // Entries named by strings rather than ids are refused, as are entries that run past the
    // section.
    if (named != 0 || !fits(at + kDirectorySize, count * kEntrySize)) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t entry = at + kDirectorySize + i * kEntrySize;
      path[level] = static_cast<std::uint32_t>(loadLE(section, entry, 4));
      const std::uint64_t target = loadLE(section, entry + 4, 4);
      const bool subdirectory = (target & kSubdirectory) != 0;
      // Levels 0 and 1 must point at subdirectories and level 2 at data entries, which bounds the
      // recursion at three levels; path is a copy, so each branch keeps its own ids.
      if (subdirectory != (level < 2)) return false;
      if (subdirectory ? !directory(target & ~kSubdirectory, level + 1, path) : !data(target, path))
        return false;
    }
    return true;
  }

  bool data(std::uint64_t at, const std::array<std::uint32_t, 3>& path) {
    if (!fits(at, kDataEntrySize)) return false;
    const std::uint64_t dataRva = loadLE(section, at, 4), size = loadLE(section, at + 4, 4);
    // The data entry holds an RVA: with rva 0x5000, data at 0x5040 lies at offset 0x40; data below
    // the section fails.
    if (dataRva < rva || !fits(dataRva - rva, size)) return false;
    const auto bytes = section.subspan(dataRva - rva, size);
    resources.push_back({path[0], path[1], path[2], {bytes.begin(), bytes.end()}});
    return true;
  }
};

std::size_t alignedTo8(std::size_t size) { return (size + 7) / 8 * 8; }

void putDirectory(std::vector<unsigned char>& out, std::size_t at, std::size_t count) {
  storeLE(out, at + 14, 2, count);  // all numbered; no flags, date or version
}

void putEntry(std::vector<unsigned char>& out, std::size_t at, std::uint32_t id,
              std::uint32_t target) {
  storeLE(out, at, 4, id);
  storeLE(out, at + 4, 4, target);
}

}  // namespace

std::optional<std::vector<Resource>> resourcesOf(std::span<const unsigned char> section,
                                                 std::uint32_t rva) {
  std::vector<Resource> resources;
  Reader reader{section, rva, resources};
  // Any malformed directory makes the whole section unreadable, with no partial list.
  if (!reader.directory(0, 0, {})) return std::nullopt;
  return resources;
}

std::vector<unsigned char> resourceSection(std::vector<Resource> resources, std::uint32_t rva) {
  const auto key = [](const Resource& r) { return std::tie(r.type, r.id, r.language); };
  // Sorting by (type, id, language) makes each type and each type-and-id a contiguous run, which
  // the index lists below rely on.
  std::sort(resources.begin(), resources.end(),
            [&](const Resource& a, const Resource& b) { return key(a) < key(b); });
  // The directories in the order of their levels: the types', then each type's ids', then each
  // id's languages'.
  std::vector<std::size_t> types, ids;  // the first resource of each type, of each type and id
  for (std::size_t i = 0; i < resources.size(); ++i) {
    if (i == 0 || resources[i].type != resources[i - 1].type) types.push_back(i);
    if (i == 0 || resources[i].type != resources[i - 1].type ||
        resources[i].id != resources[i - 1].id)
      ids.push_back(i);
  }
  // One root, one directory per type and per type-and-id, and one 8-byte entry per type, id and
  // resource; two resources of one type with different ids take 16 × 4 + 8 × 5 = 104 bytes.
  const std::size_t directories = kDirectorySize * (1 + types.size() + ids.size()) +
                                  kEntrySize * (types.size() + ids.size() + resources.size());
  std::size_t dataAt = alignedTo8(directories + kDataEntrySize * resources.size());
  std::vector<unsigned char> out(dataAt);
  // Root.
  putDirectory(out, 0, types.size());
  // Type directories follow the root's entries, each sized by the ids in its run.
  std::size_t next = kDirectorySize + kEntrySize * types.size();
  std::vector<std::size_t> typeAt(types.size()), idAt(ids.size());
  for (std::size_t t = 0; t < types.size(); ++t) {
    typeAt[t] = next;
    putEntry(out, kDirectorySize + t * kEntrySize, resources[types[t]].type,
             static_cast<std::uint32_t>(next) | kSubdirectory);
    const std::size_t end = t + 1 < types.size() ? types[t + 1] : resources.size();
    const std::size_t count = std::count_if(
        ids.begin(), ids.end(), [&](std::size_t i) { return i >= types[t] && i < end; });
    next += kDirectorySize + kEntrySize * count;
  }
  // Id directories follow all type directories, each with one entry per language in its run.
  for (std::size_t d = 0; d < ids.size(); ++d) {
    idAt[d] = next;
    const std::size_t end = d + 1 < ids.size() ? ids[d + 1] : resources.size();
    next += kDirectorySize + kEntrySize * (end - ids[d]);
  }
  // Each type's directory lists its ids; each id's its languages, pointing at the data entries.
  std::size_t d = 0;
  for (std::size_t t = 0; t < types.size(); ++t) {
    const std::size_t end = t + 1 < types.size() ? types[t + 1] : resources.size();
    std::size_t count = 0;
    // d carries over from type to type, since ids are in type order.
    for (; d < ids.size() && ids[d] < end; ++d, ++count) {
      putEntry(out, typeAt[t] + kDirectorySize + count * kEntrySize, resources[ids[d]].id,
               static_cast<std::uint32_t>(idAt[d]) | kSubdirectory);
    }
    putDirectory(out, typeAt[t], count);
  }
  std::size_t entryAt = directories;
  for (std::size_t i = 0, id = 0; id < ids.size(); ++id) {
    const std::size_t end = id + 1 < ids.size() ? ids[id + 1] : resources.size();
    putDirectory(out, idAt[id], end - ids[id]);
    // i runs over every resource in order, and entryAt advances one data entry for each, as the
    // layout placed them.
    for (std::size_t n = 0; i < end; ++i, ++n, entryAt += kDataEntrySize) {
      putEntry(out, idAt[id] + kDirectorySize + n * kEntrySize, resources[i].language,
               static_cast<std::uint32_t>(entryAt));
      storeLE(out, entryAt, 4, rva + dataAt);
      storeLE(out, entryAt + 4, 4, resources[i].bytes.size());
      // resize pads the previous resource's bytes with zeros up to the 8-byte boundary before the
      // next are appended.
      out.resize(dataAt);
      out.insert(out.end(), resources[i].bytes.begin(), resources[i].bytes.end());
      dataAt = alignedTo8(out.size());
    }
  }
  return out;
}

}  // namespace installer::packing
