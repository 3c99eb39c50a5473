// The payload reader, fed untrusted bytes: the trailer at a file's end, then the table, names,
// offsets and checksum it points to. The first byte chooses what the rest is:
//   0: a whole installer file, read as the installer reads its own;
//   1: an entry count (8 bytes, little-endian) and a payload whose checksum the fuzzer puts
//      right, so that damaged tables also reach the lookups behind the integrity check.
// Every read outside the bytes handed to the reader is caught by AddressSanitizer: each piece
// is copied into an allocation of its own exact size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tree/digest.h"
#include "tree/tree.h"

namespace {

using installer::PackedEntry;
using installer::PatchTree;

bool fitsIn(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  std::uint64_t end;
  return !__builtin_add_overflow(offset, size, &end) && end <= total;
}

// The fuzzer's own reading of where a table may point, apart from the reader's, and the digest
// the packer would have recorded for it; nothing when an entry points outside.
std::optional<std::uint64_t> checksumIfInside(const std::vector<unsigned char>& payload,
                                              std::uint64_t count) {
  if (count > payload.size() / sizeof(PackedEntry)) return std::nullopt;
  installer::TreeDigest digest(count, payload.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    PackedEntry e;
    std::memcpy(&e, payload.data() + i * sizeof e, sizeof e);
    if (!fitsIn(e.nameOffset, e.nameSize, payload.size()) ||
        !fitsIn(e.dataOffset, e.dataSize, payload.size()) || e.isDir > 1 ||
        !fitsIn(e.firstChild, e.childCount, count))
      return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(payload.data() + e.nameOffset),
                                e.nameSize);
    const std::uint64_t hash =
        e.isDir ? 0 : installer::TreeDigest::ofBytes(payload.data() + e.dataOffset, e.dataSize);
    digest.addEntry(name, e.isDir, e.firstChild, e.childCount, e.dataSize, hash);
  }
  return digest.value();
}

// Lists and reads everything the tree lets a walk reach, as the installer's walk would; a
// table may loop back on itself, so the walk stops after a fixed number of entries.
void walk(const PatchTree& tree, const std::string& path, int& budget) {
  auto listing = tree.listDir(path);
  if (!listing) return;
  for (const installer::TreeEntry& entry : *listing) {
    if (--budget < 0) return;
    const std::string child = path == "." ? entry.name : path + "/" + entry.name;
    if (entry.isDir) {
      walk(tree, child, budget);
    } else {
      // Every byte of what it hands back, so that a view reaching outside the payload is caught.
      if (auto contents = tree.readFile(child)) {
        volatile char sum = 0;
        for (char c : *contents) sum = static_cast<char>(sum + c);
      }
    }
  }
}

void readAll(const PatchTree& tree) {
  if (!tree.isIntact()) return;
  int budget = 256;
  walk(tree, ".", budget);
}

void fuzzFile(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  if (auto tree = installer::appendedTree(file)) readAll(*tree);
}

void fuzzPayload(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return;
  std::uint64_t count;
  std::memcpy(&count, data, sizeof count);
  const std::vector<unsigned char> payload(data + 8, data + size);
  const auto checksum = checksumIfInside(payload, count);
  const PatchTree tree(payload, count, checksum.value_or(0));
  // The reader must accept exactly the tables that point inside and match their checksum.
  if (checksum && !tree.isIntact()) std::abort();
  if (!checksum && tree.isIntact()) std::abort();
  readAll(tree);
  // One byte more is another payload size, which the checksum covers, although every entry
  // still lies inside.
  if (checksum) {
    std::vector<unsigned char> grown = payload;
    grown.push_back(0);
    if (PatchTree(grown, count, *checksum).isIntact()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) fuzzFile(data + 1, size - 1);
  if (data[0] == 1) fuzzPayload(data + 1, size - 1);
  return 0;
}
