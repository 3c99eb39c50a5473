#include "common/payload/tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "common/payload/appended_tree.h"
#include "common/payload/bytes_hash.h"
#include "common/payload/contents_ahead.h"
#include "common/payload/contents_reader.h"
#include "common/payload/file_digest.h"
#include "common/platform/platform.h"
#include "pack/payload_writer.h"
#include "pack/walk.h"
#include "tests/harness/files.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using harness::makeTree;
using harness::TempFolder;
using harness::writeText;

// Stands in for the stub: the payload follows it, after 8 bytes of padding.
constexpr std::uint64_t kStubSize = 40;

// A file in memory, read as the installer reads its own.
FileReader readerOf(const std::vector<unsigned char>& file) {
  return [&file](std::uint64_t offset, std::span<unsigned char> into) -> Result<> {
    if (offset > file.size() || into.size() > file.size() - offset) return fail("past the end");
    if (!into.empty()) std::memcpy(into.data(), file.data() + offset, into.size());
    return {};
  };
}

std::optional<PatchTree> treeIn(const std::vector<unsigned char>& file) {
  auto tree = appendedTree(file.size(), readerOf(file));
  if (!tree) ADD_FAILURE() << tree.error().message();
  return tree ? *tree : std::nullopt;
}

std::vector<unsigned char> packed(const fs::path& folder,
                                  const std::vector<char>& stub = std::vector<char>(kStubSize,
                                                                                    'S')) {
  auto walk = packing::walkPatch(folder);
  auto bytes = packing::packedBytes(stub, walk, packing::Effort::Release);
  if (!bytes) std::abort();
  return *bytes;
}

// The tests/fixtures/walk tree as the packing tool appends it to a stub.
const std::vector<unsigned char>& packedWalk() {
  static const std::vector<unsigned char> file = packed(std::u8string_view(WALK_PATCH));
  return file;
}

const PatchTree walkTree = *treeIn(packedWalk());

// The file's bytes as the installer reads them, or why they could not be read.
std::string failureText(const ContentsFailure& failure) {
  return (failure.damaged ? "damaged: " : "error: ") + failure.error.message();
}

template <class Reader>
std::string bytesAt(Reader& reader, const FileContents& contents) {
  std::string bytes;
  if (auto started = reader.start(contents); !started) return failureText(started.error());
  for (;;) {
    auto piece = reader.next();
    if (!piece) return failureText(piece.error());
    if (piece->empty()) return bytes;
    bytes.append(piece->begin(), piece->end());
  }
}

std::string bytesAt(const std::vector<unsigned char>& file, const PatchTree& tree,
                    const FileContents& contents) {
  ContentsReader reader(readerOf(file), tree);
  return bytesAt(reader, contents);
}

std::string listing(std::string_view path) {
  auto entries = walkTree.listDir(path);
  if (!entries) return "error: " + entries.error().message();
  std::string text;
  for (const TreeEntry& entry : *entries) text += entry.name + (entry.isDir ? "/ " : " ");
  return text;
}

TEST(PatchTree, ListsChildrenInByteOrder) {
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {".", "patch/ "},
      {"patch", "%41/ %41+b.txt %61%2Fb.txt 100%.txt a.txt dir/ empty.txt \xE7\xB5\x82.txt "},
      {"patch/dir", "inner.txt sub/ "},
      {"patch/dir/sub", "deep.txt "},
      {"patch/%41", "x.txt "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, listing(c.path)) << c.path;
}

// Siblings whose order depends on letter case: byte order puts every capital before every
// small letter, digits and '%' before both, and non-ASCII after them all; the lookups, a binary
// search, rely on exactly that order. (A Windows file system cannot hold such siblings.)
#ifndef _WIN32
TEST(PatchTree, ListsAndFindsSiblingsThatDifferByCaseInByteOrder) {
  TempFolder folder;
  const std::vector<std::string> names = {
      "a.txt", "A.txt",   "b.txt",        "B.txt",        "Z.txt",   "z.txt",  "_.txt",
      "1.txt", "%41.txt", "\xC3\xA9.txt", "\xC3\x89.txt", "D/x.txt", "d/y.txt"};
  for (const std::string& name : names) makeTree(folder.path(), {{name, name}});
  const std::vector<unsigned char> file = packed(folder.path());
  const PatchTree tree = *treeIn(file);
  auto listed = tree.listDir("patch");
  ASSERT_TRUE(listed.has_value());
  std::string order;
  for (const TreeEntry& entry : *listed) order += entry.name + (entry.isDir ? "/ " : " ");
  EXPECT_EQ(
      "%41.txt 1.txt A.txt B.txt D/ Z.txt _.txt a.txt b.txt d/ z.txt \xC3\x89.txt \xC3\xA9.txt ",
      order);
  for (const std::string& name : names) {
    auto read = tree.readFile("patch/" + name);
    ASSERT_TRUE(read.has_value()) << name;
    EXPECT_EQ(name, bytesAt(file, tree, *read));
  }
}
#endif

TEST(PatchTree, LeavesOutLitterHiddenEntriesAndFoldersWithoutFiles) {
  for (const char* path :
       {"patch/.DS_Store", "patch/Thumbs.db", "patch/.hidden", "patch/nofiles"}) {
    EXPECT_EQ(std::string("error: open ") + path + ": file does not exist", listing(path));
  }
}

TEST(PatchTree, MatchesPathsExactly) {
  struct Case {
    const char* path;
    const char* listError;
    const char* readError;
  } cases[] = {
      {"patch/dir/", "open patch/dir/: file does not exist",
       "open patch/dir/: file does not exist"},
      {"patch/./dir", "open patch/./dir: file does not exist",
       "open patch/./dir: file does not exist"},
      {"patch/DIR", "open patch/DIR: file does not exist", "open patch/DIR: file does not exist"},
      {"Patch", "open Patch: file does not exist", "open Patch: file does not exist"},
      {"", "open : file does not exist", "open : file does not exist"},
      {"patch/a.txt/x", "open patch/a.txt/x: file does not exist",
       "open patch/a.txt/x: file does not exist"},
      {"patch/a.txt", "read patch/a.txt: not a directory", nullptr},
      {"patch/dir", nullptr, "read patch/dir: is a directory"},
      {".", nullptr, "read .: is a directory"},
  };
  for (const Case& c : cases) {
    auto listed = walkTree.listDir(c.path);
    auto read = walkTree.readFile(c.path);
    EXPECT_EQ(c.listError == nullptr, listed.has_value()) << c.path;
    EXPECT_EQ(c.readError == nullptr, read.has_value()) << c.path;
    if (c.listError && !listed) {
      EXPECT_EQ(c.listError, listed.error().message());
    }
    if (c.readError && !read) {
      EXPECT_EQ(c.readError, read.error().message());
    }
  }
}

// A read tells where the file's bytes lie in the installer's file and the hash they must have;
// the files follow each other in the order the installer writes them.
TEST(PatchTree, TellsWhereEachFileLiesAndItsHash) {
  struct Case {
    const char* path;
    const char* contents;
  } cases[] = {
      {"patch/%41/x.txt", "x in %41\n"},
      {"patch/dir/sub/deep.txt", "deep\n"},
      {"patch/empty.txt", ""},
  };
  for (const Case& c : cases) {
    auto read = walkTree.readFile(c.path);
    ASSERT_TRUE(read) << c.path;
    EXPECT_EQ(c.contents, bytesAt(packedWalk(), walkTree, *read)) << c.path;
    EXPECT_EQ(hashBytes(c.contents, std::strlen(c.contents)), read->hash) << c.path;
  }
  auto first = walkTree.readFile("patch/%41/x.txt");
  auto second = walkTree.readFile("patch/%41+b.txt");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->offset + first->size, second->offset);
}

// What an install writes: the sizes of the files that a walk of the tree finds, added up.
TEST(PatchTree, CountsTheBytesOfAllItsFiles) {
  std::function<std::uint64_t(const std::string&)> sizeBelow = [&](const std::string& folder) {
    std::uint64_t size = 0;
    const auto listing = walkTree.listDir(folder);
    for (const TreeEntry& entry : *listing) {
      const std::string path = folder + "/" + entry.name;
      size += entry.isDir ? sizeBelow(path) : walkTree.readFile(path)->size;
    }
    return size;
  };
  EXPECT_EQ(sizeBelow("patch"), walkTree.filesSize());
  EXPECT_EQ(0u, PatchTree().filesSize());
}

// An installer's file as the packer writes it, laid out again from its parts, so that a test can
// change any of them and seal the file with a checksum that holds.
class PayloadCopy {
 public:
  explicit PayloadCopy(std::vector<unsigned char> file = packedWalk()) : bytes_(std::move(file)) {}

  std::optional<PatchTree> tree() const { return treeIn(bytes_); }

  PayloadTrailer& trailer() {
    return *reinterpret_cast<PayloadTrailer*>(bytes_.data() + bytes_.size() -
                                              sizeof(PayloadTrailer));
  }

  PackedEntry* table() { return reinterpret_cast<PackedEntry*>(at(metaStart())); }

  PackedFrame* frames() {
    return reinterpret_cast<PackedFrame*>(
        at(metaStart() + trailer().entryCount * sizeof(PackedEntry)));
  }

  // The compressed file that the stream ends with.
  PackedEntry& lastInStream() {
    PackedEntry* last = nullptr;
    for (PackedEntry* e = table(); e != table() + trailer().entryCount; ++e) {
      if (e->compressed && (!last || e->dataOffset > last->dataOffset)) last = e;
    }
    return *last;
  }

  std::uint64_t framesStart() { return trailer().contentsOffset + frames()[0].offset; }

  PackedEntry& entry(std::string_view name) {
    for (PackedEntry* e = table();; ++e) {
      if (nameOf(*e) == name) return *e;
    }
  }

  unsigned char* nameBytes(const PackedEntry& e) { return at(namesStart() + e.nameOffset); }

  std::string_view nameOf(const PackedEntry& e) {
    return {reinterpret_cast<const char*>(nameBytes(e)), e.nameSize};
  }

  std::vector<unsigned char>& bytes() { return bytes_; }

  // The checksum the packer would record for the file as it is now.
  void seal() {
    PayloadTrailer& t = trailer();
    std::span<const unsigned char> file(bytes_);
    FileDigest digest(imageSignatureOf(file.first(std::min(file.size(), kImageHeaderSize))));
    digest.addImage(0, file.first(t.contentsOffset));
    const std::uint64_t trailerStart = bytes_.size() - sizeof t;
    const std::uint64_t contentsEnd = t.contentsOffset + t.contentsSize;
    digest.add(file.subspan(contentsEnd, trailerStart - contentsEnd));
    digest.addTrailer(t);
    t.checksum = digest.value();
  }

 private:
  unsigned char* at(std::uint64_t offset) { return bytes_.data() + offset; }
  std::uint64_t metaStart() {
    return (trailer().contentsOffset + trailer().contentsSize + 7) / 8 * 8;
  }
  std::uint64_t namesStart() {
    return metaStart() + trailer().entryCount * sizeof(PackedEntry) +
           trailer().frameCount * sizeof(PackedFrame);
  }

  std::vector<unsigned char> bytes_;
};

// A change anywhere but in the contents, whose hashes the table holds, breaks the checksum.
TEST(PatchTree, FindsEveryDamageToWhatItHolds) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> damage;
  } cases[] = {
      {"a stub's byte", [](PayloadCopy& p) { p.bytes()[3] ^= 1; }},
      {"the padding after the stub", [](PayloadCopy& p) { p.bytes()[kStubSize] = 1; }},
      {"a name's byte", [](PayloadCopy& p) { *p.nameBytes(p.entry("inner.txt")) ^= 0x20; }},
      {"a file's hash", [](PayloadCopy& p) { p.entry("deep.txt").dataHash ^= 1; }},
      {"a file's size", [](PayloadCopy& p) { p.entry("deep.txt").dataSize -= 1; }},
      {"a folder's children", [](PayloadCopy& p) { p.entry("dir").childCount -= 1; }},
      {"a kind", [](PayloadCopy& p) { p.entry("empty.txt").isDir = 1; }},
      {"an offset far outside", [](PayloadCopy& p) { p.entry("a.txt").dataOffset = 1ull << 60; }},
      {"a size far outside", [](PayloadCopy& p) { p.entry("a.txt").dataSize = ~0ull; }},
      {"the entry count", [](PayloadCopy& p) { p.trailer().entryCount -= 1; }},
      {"the names' size", [](PayloadCopy& p) { p.trailer().namesSize -= 1; }},
      {"the checksum", [](PayloadCopy& p) { p.trailer().checksum ^= 1; }},
      {"the version", [](PayloadCopy& p) { p.trailer().version = 1; }},
      {"the frame count", [](PayloadCopy& p) { p.trailer().frameCount += 1; }},
      {"a frame's hash", [](PayloadCopy& p) { p.frames()[0].hash ^= 1; }},
      {"a table far larger than the file",
       [](PayloadCopy& p) { p.trailer().entryCount = 1ull << 40; }},
  };
  EXPECT_TRUE(PayloadCopy().tree().has_value());
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.damage(copy);
    EXPECT_FALSE(copy.tree().has_value()) << c.what;
  }
}

// A chain of `folders` nested folders, "patch" the outermost, with one file at the bottom.
std::vector<unsigned char> chainOf(std::uint32_t folders) {
  std::vector<PackedEntry> table(folders + 1);
  for (std::uint32_t i = 0; i < folders; ++i) table[i] = {0, 0, 0, 0, 1, 1, i + 1, 1, 0, 0, 0, 0};
  table[folders] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  std::vector<unsigned char> file(kStubSize, 'S');
  const auto* raw = reinterpret_cast<const unsigned char*>(table.data());
  file.insert(file.end(), raw, raw + table.size() * sizeof(PackedEntry));
  file.push_back('d');
  file.resize(file.size() + (8 - file.size() % 8) % 8);
  PayloadTrailer trailer{kStubSize, 0, table.size(), 1, 0, kPayloadVersion, 0, 0, 0, 0, 0, 0, 0,
                         0,         {}};
  std::memcpy(trailer.magic, kPayloadMagic.data(), sizeof trailer.magic);
  const auto* end = reinterpret_cast<const unsigned char*>(&trailer);
  file.insert(file.end(), end, end + sizeof trailer);
  PayloadCopy copy(file);
  copy.seal();
  return copy.bytes();
}

// A table that only a file made on purpose could hold: the checksum holds, but a walk of it would
// not end, would write a file twice, or would read outside the contents.
TEST(PatchTree, RefusesATableThatIsNotATreeEvenWithItsChecksum) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> change;
  } cases[] = {
      {"a folder listed as its own child",
       [](PayloadCopy& p) {
         p.entry("sub").firstChild = static_cast<std::uint32_t>(&p.entry("sub") - p.table());
       }},
      {"a folder whose children stand before it",
       [](PayloadCopy& p) { p.entry("sub").firstChild = 1; }},
      {"a child reached twice",
       [](PayloadCopy& p) { p.entry("%41").firstChild = p.entry("dir").firstChild; }},
      {"two children of the same name",
       [](PayloadCopy& p) {
         PackedEntry &renamed = p.entry("empty.txt"), &other = p.entry("dir");
         renamed.nameOffset = other.nameOffset;
         renamed.nameSize = other.nameSize;
       }},
      {"children past the table's end", [](PayloadCopy& p) { p.entry("dir").childCount += 50; }},
      {"a file reaching past the contents",
       [](PayloadCopy& p) { p.entry("\xE7\xB5\x82.txt").dataSize += 1; }},
      {"a gap before a file", [](PayloadCopy& p) { p.entry("deep.txt").dataOffset += 1; }},
      {"contents longer than the files",
       [](PayloadCopy& p) { p.entry("\xE7\xB5\x82.txt").dataSize -= 1; }},
      {"a folder named \"..\"",
       [](PayloadCopy& p) {
         PackedEntry& folder = p.entry("sub");
         *p.nameBytes(folder) = '.', *(p.nameBytes(folder) + 1) = '.';
         folder.nameSize = 2;
       }},
      {"a name that holds a slash", [](PayloadCopy& p) { *p.nameBytes(p.entry("a.txt")) = '/'; }},
      {"a name outside the names", [](PayloadCopy& p) { p.entry("a.txt").nameOffset = 1u << 30; }},
      {"a kind that is neither", [](PayloadCopy& p) { p.entry("a.txt").isDir = 2; }},
      {"a storage that is neither", [](PayloadCopy& p) { p.entry("a.txt").compressed = 2; }},
      {"a stored file where the frames are",
       [](PayloadCopy& p) { p.entry("empty.txt").dataSize = 1; }},
      {"a frame that decodes to more than the files hold",
       [](PayloadCopy& p) { p.frames()[0].decodedSize += 1; }},
      {"a frame reaching past the contents", [](PayloadCopy& p) { p.frames()[0].size += 1; }},
      {"a gap before the frames", [](PayloadCopy& p) { p.frames()[0].offset += 1; }},
      {"a frame far outside", [](PayloadCopy& p) { p.frames()[0].offset = 1ull << 60; }},
      {"an empty frame", [](PayloadCopy& p) { p.frames()[0].decodedSize = 0; }},
      {"an original that is neither recorded, missing nor hashed",
       [](PayloadCopy& p) { p.entry("a.txt").original = kOriginalHash + 1; }},
      {"an action that is neither", [](PayloadCopy& p) { p.entry("a.txt").action = kKeeps + 1; }},
      {"a folder that keeps", [](PayloadCopy& p) { p.entry("dir").action = kKeeps; }},
      {"a removal with contents",
       [](PayloadCopy& p) {
         PackedEntry& file = p.entry("a.txt");
         file.action = kRemoves;
         file.original = kOriginalHash;
       }},
      {"a kept file with contents",
       [](PayloadCopy& p) {
         PackedEntry& file = p.entry("a.txt");
         file.action = kKeeps;
         file.original = kOriginalHash;
       }},
      {"a removal of a stored file with contents",
       [](PayloadCopy& p) {
         // Out of the contents' walk, as a removal is, so only its own size gives it away.
         PackedEntry& file = p.entry("empty.txt");
         file.action = kRemoves;
         file.original = kOriginalHash;
         file.compressed = 0;
         file.dataSize = 1;
       }},
      {"a removal that does not know what it removes",
       [](PayloadCopy& p) {
         PackedEntry& file = p.entry("empty.txt");
         file.action = kRemoves;
         file.original = kOriginalMissing;
       }},
      {"a kept file that does not know what it keeps",
       [](PayloadCopy& p) {
         PackedEntry& file = p.entry("empty.txt");
         file.action = kKeeps;
         file.original = kOriginalUnrecorded;
       }},
      {"a restore installer's name longer than the names",
       [](PayloadCopy& p) {
         p.trailer().writesRestore = 1;
         p.trailer().patchNameSize = p.trailer().namesSize + 1;
       }},
      {"a restore installer's name that holds a separator",
       [](PayloadCopy& p) {
         p.trailer().writesRestore = 1;
         p.trailer().patchNameSize = 1;  // the last byte of the last name, "終.txt"
         *(p.nameBytes(p.table()[0]) + p.trailer().namesSize - 1) = '\\';
       }},
      {"a restore installer's name that holds a drive's colon",
       [](PayloadCopy& p) {
         p.trailer().writesRestore = 1;
         p.trailer().patchNameSize = 1;
         *(p.nameBytes(p.table()[0]) + p.trailer().namesSize - 1) = ':';
       }},
      {"no name for the restore installer", [](PayloadCopy& p) { p.trailer().writesRestore = 1; }},
  };
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.change(copy);
    copy.seal();
    EXPECT_FALSE(copy.tree().has_value()) << c.what;
  }
  EXPECT_TRUE(PayloadCopy(chainOf(kDeepestTree)).tree().has_value());
  EXPECT_FALSE(PayloadCopy(chainOf(kDeepestTree + 1)).tree().has_value());
}

// The walk fixture's files in the order the installer writes them.
constexpr const char* kWalkFiles[] = {
    "patch/%41/x.txt",        "patch/%41+b.txt", "patch/%61%2Fb.txt",
    "patch/100%.txt",         "patch/a.txt",     "patch/dir/inner.txt",
    "patch/dir/sub/deep.txt", "patch/empty.txt", "patch/\xE7\xB5\x82.txt"};

// Every file read in the installer's order, or the first failure.
template <class Reader = ContentsReader>
std::string readInOrder(const std::vector<unsigned char>& file) {
  auto tree = treeIn(file);
  if (!tree) return "no tree";
  Reader reader(ContentsReader(readerOf(file), *tree));
  std::string all;
  for (const char* path : kWalkFiles) {
    auto contents = tree->readFile(path);
    if (!contents) return "error: " + contents.error().message();
    std::string bytes = bytesAt(reader, *contents);
    if (bytes.starts_with("damaged: ") || bytes.starts_with("error: ")) return bytes;
    all += bytes;
  }
  return all;
}

// In the order of a depth-first walk, which is the order of the contents too.
TEST(PatchTree, ListsItsFilesInTheInstallsOrder) {
  std::vector<FileContents> walked;
  for (const char* path : kWalkFiles) walked.push_back(*walkTree.readFile(path));
  const std::vector<FileContents> listed = walkTree.filesInOrder();
  ASSERT_EQ(walked.size(), listed.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].offset, listed[i].offset) << kWalkFiles[i];
    EXPECT_EQ(walked[i].size, listed[i].size) << kWalkFiles[i];
    EXPECT_EQ(walked[i].hash, listed[i].hash) << kWalkFiles[i];
    EXPECT_EQ(walked[i].compressed, listed[i].compressed) << kWalkFiles[i];
  }
  EXPECT_TRUE(PatchTree().filesInOrder().empty());
}

// The walk fixture packed with undo, the team's copy of the game (a.txt and empty.txt of it),
// the patch's identity and the restore installer's resources (the stub's bytes 8 to 32).
std::vector<unsigned char> packedWithChoices() {
  auto walk = packing::walkPatch(std::u8string_view(WALK_PATCH));
  packing::InstallerChoices choices{true, "My Patch", {}, 0x1D, {8, 24, {'r', 'e', 's'}}};
  choices.originals.resize(walk.nodes.size());
  for (size_t i = 0; i < walk.nodes.size(); ++i) {
    if (walk.nodes[i].name == "a.txt") choices.originals[i] = {kOriginalHash, 42, {}, 0};
    if (walk.nodes[i].name == "empty.txt") choices.originals[i] = {kOriginalMissing, 0, {}, 0};
  }
  auto file = packing::packedBytes(std::vector<char>(kStubSize, 'S'), walk, packing::Effort::Quick,
                                   choices);
  if (!file) std::abort();
  return *file;
}

// What the team chose travels in the table, the trailer and the names, under the checksum.
TEST(PatchTree, CarriesTheRestoreInstallersNameResourcesAndTheOriginals) {
  const std::vector<unsigned char> file = packedWithChoices();
  auto tree = treeIn(file);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(1u, tree->trailer().writesRestore);
  EXPECT_EQ("My Patch", tree->patchName());
  EXPECT_EQ(0x1Du, tree->trailer().identity);
  EXPECT_EQ(8u, tree->trailer().restoreResourcesAt);
  EXPECT_EQ(24u, tree->trailer().restoreResourcesSpan);
  const std::span<const unsigned char> resources = tree->restoreResources();
  EXPECT_EQ("res", std::string(resources.begin(), resources.end()));
  struct Row {
    const char* path;
    std::uint32_t original;
    std::uint64_t hash;
  } rows[] = {{"patch/a.txt", kOriginalHash, 42},
              {"patch/empty.txt", kOriginalMissing, 0},
              {"patch/dir/inner.txt", kOriginalUnrecorded, 0}};
  for (const Row& row : rows) {
    auto contents = tree->readFile(row.path);
    ASSERT_TRUE(contents.has_value()) << row.path;
    EXPECT_EQ(row.original, contents->original) << row.path;
    EXPECT_EQ(row.hash, contents->originalHash) << row.path;
    EXPECT_EQ(kWrites, contents->action) << row.path;
  }
  EXPECT_EQ(readInOrder(packedWalk()), readInOrder(file));
}

// The restore installer's resources go in its image, in place of some of this one's bytes before
// the contents; a file made on purpose may say otherwise under a checksum that holds.
TEST(PatchTree, RefusesRestoreResourcesThatDoNotFitTheImage) {
  struct Case {
    const char* what;
    std::function<void(PayloadTrailer&)> change;
  } cases[] = {
      {"resources past the image's end",
       [](PayloadTrailer& t) { t.restoreResourcesAt = t.contentsOffset - 8; }},
      {"resources far outside", [](PayloadTrailer& t) { t.restoreResourcesAt = ~0ull - 4; }},
      {"more resources than they take of the image",
       [](PayloadTrailer& t) { t.restoreResourcesSpan = 2; }},
      {"resources in no place", [](PayloadTrailer& t) { t.restoreResourcesSpan = 0; }},
      {"resources for no restore installer", [](PayloadTrailer& t) { t.writesRestore = 0; }},
  };
  EXPECT_TRUE(PayloadCopy(packedWithChoices()).tree().has_value());
  for (const Case& c : cases) {
    PayloadCopy copy(packedWithChoices());
    c.change(copy.trailer());
    copy.seal();
    EXPECT_FALSE(copy.tree().has_value()) << c.what;
  }
}

// What does not get smaller is stored as it is; the rest, small text files above all, goes into
// the stream, and every file reads back whole in any order.
TEST(ContentsReader, ReadsStoredAndCompressedFilesInAnyOrder) {
  const TempFolder folder;
  std::mt19937 random(7);
  std::string noise(70000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "{\"code\":401,\"parameters\":[\"line " + std::to_string(i) + "\"]}\n";
  const std::map<std::string, std::pair<std::string, bool>> files = {
      {"a.json", {text, true}},
      {"b.png", {noise, false}},
      {"c.json", {text.substr(100), true}},
      {"d.txt", {"short", true}},
      {"e.png", {noise.substr(5), false}},
  };
  for (const auto& [name, file] : files) writeText(folder.path() / name, file.first);
  const std::vector<unsigned char> file = packed(folder.path());
  const PatchTree tree = *treeIn(file);
  ContentsReader reader(readerOf(file), tree);
  for (bool backwards : {false, true}) {
    std::vector<std::string> names;
    for (const auto& entry : files) names.push_back(entry.first);
    if (backwards) std::reverse(names.begin(), names.end());
    for (const std::string& name : names) {
      auto contents = tree.readFile("patch/" + name);
      ASSERT_TRUE(contents) << name;
      EXPECT_EQ(files.at(name).second, contents->compressed) << name;
      EXPECT_EQ(files.at(name).first, bytesAt(reader, *contents))
          << name << (backwards ? " backwards" : "");
    }
  }
  EXPECT_LT(file.size(), kStubSize + noise.size() * 2 + 4000);
}

// A patch of one file of 40 MB of zeros, which take no room on the disk: more than the decoder's
// window, and than the 32 MB frames that packing once cut the stream into.
std::vector<unsigned char> packedZeros() {
  const TempFolder folder;
  makeTree(folder.path(), {{"www/data/Map001.json", ""}});
  fs::resize_file(folder.path() / "www" / "data" / "Map001.json", 40 << 20);
  auto walk = packing::walkPatch(folder.path());
  auto bytes =
      packing::packedBytes(std::vector<char>(kStubSize, 'S'), walk, packing::Effort::Quick);
  if (!bytes) std::abort();
  return *bytes;
}

// However long, the text is one frame, in which nothing is cut off from what came before it.
TEST(ContentsReader, ReadsTextOfAnyLengthFromOneFrame) {
  const std::vector<unsigned char> file = packedZeros();
  const PatchTree tree = *treeIn(file);
  EXPECT_EQ(1u, tree.frames().size());
  auto contents = tree.readFile("patch/www/data/Map001.json");
  ASSERT_TRUE(contents);
  EXPECT_TRUE(bytesAt(file, tree, *contents) == std::string(40 << 20, '\0'));
}

// A frame that asks its decoder for a larger window than kWindowLog, which the packer never
// makes, is damaged, so that the installer's memory stays what it is: its hash and the checksum
// hold, but its header asks for 64 MB.
TEST(ContentsReader, RefusesAFrameThatAsksForALargerWindow) {
  PayloadCopy copy(packedZeros());
  unsigned char* frame = copy.bytes().data() + copy.framesStart();
  // After the magic number, the frame header's descriptor: a frame larger than its window is not
  // a single segment, and the next byte is the window's: a power of two, 10 + its top five bits.
  ASSERT_EQ(0, frame[4] & 0x20);
  ASSERT_EQ(kWindowLog - 10, frame[5] >> 3);
  frame[5] = (kWindowLog + 1 - 10) << 3;
  copy.frames()[0].hash = hashBytes(frame, copy.frames()[0].size);
  copy.seal();
  const PatchTree tree = *copy.tree();
  auto contents = tree.readFile("patch/www/data/Map001.json");
  ASSERT_TRUE(contents);
  EXPECT_EQ("damaged: a frame does not decode", bytesAt(copy.bytes(), tree, *contents));
}

// Where the stream goes on at another level, from text to bytes that shrink by little (as pictures
// do), a frame ends and another starts; a file in the second is found by decoding its own frame
// only, and the first reads back after it.
TEST(ContentsReader, ReadsAFileInTheFrameBehindAnother) {
  const TempFolder folder;
  std::string text;
  for (int i = 0; text.size() < (2 << 20); ++i) text += "line " + std::to_string(i) + "\n";
  // Random bytes, one in ten of them zero, shrink by about 4 %.
  std::mt19937 random(7);
  std::string picture(2 << 20, '\0');
  for (char& c : picture) c = static_cast<char>(random() % 10 == 0 ? 0 : random());
  writeText(folder.path() / "a.txt", text);
  writeText(folder.path() / "b.png", picture);
  auto walk = packing::walkPatch(folder.path());
  auto file =
      packing::packedBytes(std::vector<char>(kStubSize, 'S'), walk, packing::Effort::Release);
  ASSERT_TRUE(file);
  const PatchTree tree = *treeIn(*file);
  ASSERT_EQ(2u, tree.frames().size());
  auto a = tree.readFile("patch/a.txt"), b = tree.readFile("patch/b.png");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->compressed && b->compressed);
  EXPECT_TRUE(bytesAt(*file, tree, *b) == picture);
  ContentsReader reader(readerOf(*file), tree);
  EXPECT_TRUE(bytesAt(reader, *b) == picture);
  EXPECT_TRUE(bytesAt(reader, *a) == text);
  EXPECT_TRUE(bytesAt(reader, *b) == picture);
}

// The table's checksum holds, but the frame does not decode to what the table says: whatever
// was read before, the read that meets it fails as damaged.
TEST(ContentsReader, RefusesAFrameThatDiffersFromTheTable) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> change;
  } cases[] = {
      {"a byte of the frame",
       [](PayloadCopy& p) { p.bytes()[p.framesStart() + p.frames()[0].size / 2] ^= 0x10; }},
      {"the frame's last byte",
       [](PayloadCopy& p) { p.bytes()[p.framesStart() + p.frames()[0].size - 1] ^= 0x01; }},
      {"a table that says the frame decodes to a byte more",
       [](PayloadCopy& p) {
         p.frames()[0].decodedSize += 1;
         p.lastInStream().dataSize += 1;
       }},
      {"a table that says the frame decodes to a byte fewer",
       [](PayloadCopy& p) {
         p.frames()[0].decodedSize -= 1;
         p.lastInStream().dataSize -= 1;
       }},
  };
  ASSERT_EQ(1u, walkTree.frames().size());
  EXPECT_FALSE(readInOrder(packedWalk()).starts_with("damaged"));
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.change(copy);
    copy.seal();
    EXPECT_TRUE(readInOrder(copy.bytes()).starts_with("damaged: "))
        << c.what << ": " << readInOrder(copy.bytes());
  }
}

// A patch of stored and compressed files, the stored ones larger than the pieces the reader ahead
// holds together, so that it fills its ring and waits for the caller.
struct Mixed {
  std::map<std::string, std::string> files;
  std::vector<unsigned char> file;
  PatchTree tree;
};

const Mixed& mixed() {
  static const Mixed patch = [] {
    const TempFolder folder;
    std::mt19937 random(11);
    std::string noise(1300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "{\"code\":401,\"line\":" + std::to_string(i) + "}\n";
    Mixed made{{{"a.json", text},
                {"b.png", noise},
                {"c.txt", ""},
                {"d/e.json", text.substr(7)},
                {"f.png", noise.substr(3)}},
               {},
               {}};
    fs::create_directory(folder.path() / "d");
    for (const auto& [name, bytes] : made.files) writeText(folder.path() / name, bytes);
    made.file = packed(folder.path());
    made.tree = *treeIn(made.file);
    return made;
  }();
  return patch;
}

// Read ahead in the install's order or on the caller's thread out of it, each file comes out
// whole; a file asked for out of order ends the thread and is read as the reader reads it.
TEST(ContentsAhead, HandsOutEveryFileInOrderOrNot) {
  const Mixed& patch = mixed();
  std::vector<std::string> names;
  for (const auto& entry : patch.files) names.push_back(entry.first);
  struct Case {
    const char* what;
    std::vector<size_t> order;
  } cases[] = {
      {"in order", {0, 1, 2, 3, 4}},     {"in order, then again", {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}},
      {"from the middle on", {2, 3, 4}}, {"one left out", {0, 1, 3, 4}},
      {"backwards", {4, 3, 2, 1, 0}},
  };
  ASSERT_TRUE(patch.tree.readFile("patch/a.json")->compressed);
  ASSERT_FALSE(patch.tree.readFile("patch/b.png")->compressed);
  for (const Case& c : cases) {
    ContentsAhead reader(ContentsReader(readerOf(patch.file), patch.tree));
    for (size_t index : c.order) {
      const std::string& name = names[index];
      auto contents = patch.tree.readFile("patch/" + name);
      ASSERT_TRUE(contents) << name;
      EXPECT_TRUE(patch.files.at(name) == bytesAt(reader, *contents)) << c.what << ": " << name;
    }
  }
}

// Stopped halfway through a file, or before it began, it reads on the caller's thread from then on.
TEST(ContentsAhead, ReadsOnTheCallersThreadOnceStopped) {
  const Mixed& patch = mixed();
  const FileContents a = *patch.tree.readFile("patch/a.json");
  const FileContents b = *patch.tree.readFile("patch/b.png");
  for (bool halfway : {false, true}) {
    ContentsAhead reader(ContentsReader(readerOf(patch.file), patch.tree));
    if (halfway) {
      ASSERT_TRUE(reader.start(a));
      ASSERT_TRUE(reader.next());
    }
    reader.stop();
    EXPECT_TRUE(patch.files.at("b.png") == bytesAt(reader, b)) << halfway;
    EXPECT_TRUE(patch.files.at("a.json") == bytesAt(reader, a)) << halfway;
  }
}

// A damaged frame found on the reader's thread is the caller's failure once it reaches the file
// that needs the frame, not before.
TEST(ContentsAhead, FailsWhereTheCallerReachesADamagedFrame) {
  EXPECT_EQ(readInOrder(packedWalk()), readInOrder<ContentsAhead>(packedWalk()));
  PayloadCopy copy;
  copy.bytes()[copy.framesStart() + copy.frames()[0].size / 2] ^= 0x10;
  copy.seal();
  EXPECT_EQ("damaged: a frame differs from its hash", readInOrder<ContentsAhead>(copy.bytes()));
}

// What the installer finds at its file's end: a trailer, or, when the file was cut short or
// never packed, nothing at all.
TEST(PatchTree, FindsThePayloadOnlyThroughAWholeTrailer) {
  struct Case {
    const char* what;
    std::function<void(PayloadCopy&)> change;
    bool found;
  } cases[] = {
      {"as packed", [](PayloadCopy&) {}, true},
      {"zero padding after it, as signing adds",
       [](PayloadCopy& p) { p.bytes().insert(p.bytes().end(), 7, 0); }, true},
      {"eight bytes of padding", [](PayloadCopy& p) { p.bytes().insert(p.bytes().end(), 8, 0); },
       false},
      {"other bytes after it", [](PayloadCopy& p) { p.bytes().push_back(1); }, false},
      {"cut short by a byte", [](PayloadCopy& p) { p.bytes().pop_back(); }, false},
      {"cut to the stub", [](PayloadCopy& p) { p.bytes().resize(kStubSize); }, false},
      {"nothing at all", [](PayloadCopy& p) { p.bytes().clear(); }, false},
      {"contents past the trailer", [](PayloadCopy& p) { p.trailer().contentsSize += 1 << 20; },
       false},
      {"an offset past the trailer", [](PayloadCopy& p) { p.trailer().contentsOffset = ~0ull; },
       false},
  };
  for (const Case& c : cases) {
    PayloadCopy copy;
    c.change(copy);
    EXPECT_EQ(c.found, copy.tree().has_value()) << c.what;
  }
}

// The smallest image that reads as a PE32+ file: the header offset, the signature and the
// optional header's magic, up to its security directory entry.
std::vector<char> peStub() {
  std::vector<char> stub(0x200, 'S');
  stub[0] = 'M', stub[1] = 'Z';
  stub[0x3C] = 0x40, stub[0x3D] = stub[0x3E] = stub[0x3F] = 0;
  std::memcpy(stub.data() + 0x40, "PE\0\0", 4);
  stub[0x40 + 24] = 0x0B, stub[0x40 + 24 + 1] = 0x02;
  std::memset(stub.data() + 0x40 + 24 + 64, 0, 4);           // checksum
  std::memset(stub.data() + 0x40 + 24 + 112 + 4 * 8, 0, 8);  // security directory
  return stub;
}

void putNumber(std::vector<unsigned char>& file, std::uint64_t at, std::uint32_t number) {
  std::memcpy(file.data() + at, &number, sizeof number);
}

// As Authenticode signing leaves a file: the header's checksum set, the certificate table
// appended (after padding to 8 bytes) and recorded in the security directory.
void sign(std::vector<unsigned char>& file, std::uint32_t tableSize) {
  const std::uint32_t table = static_cast<std::uint32_t>(file.size());
  file.resize(file.size() + tableSize, 0x5A);
  putNumber(file, 0x40 + 24 + 64, 0x1234567);
  putNumber(file, 0x40 + 24 + 112 + 4 * 8, table);
  putNumber(file, 0x40 + 24 + 112 + 4 * 8 + 4, tableSize);
}

// Signed after packing, the file still carries its tree whole; a change to the signed image's
// own bytes, or a table that the header does not record, is still seen.
TEST(PatchTree, FindsItsTreeInASignedWindowsImage) {
  const TempFolder folder;
  writeText(folder.path() / "a.txt", "a");
  const std::vector<unsigned char> unsigned_ = packed(folder.path(), peStub());
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> change;
    bool found;
  } cases[] = {
      {"signed", [](auto& file) { sign(file, 1000); }, true},
      {"signed, then a byte of the certificate changed",
       [](auto& file) {
         sign(file, 1000);
         file[file.size() - 10] ^= 1;
       },
       true},
      {"signed, then a byte of the image changed",
       [](auto& file) {
         sign(file, 1000);
         file[0x100] ^= 1;
       },
       false},
      {"a table appended that the header does not record",
       [](auto& file) { file.resize(file.size() + 1000, 0x5A); }, false},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> file = unsigned_;
    c.change(file);
    EXPECT_EQ(c.found, treeIn(file).has_value()) << c.what;
  }
}

// What a read of the executable's own file gives is what the file holds, wherever the bytes lie.
TEST(PatchTree, ReadsItsOwnFile) {
  const std::string name = platform::executableFile();
  auto opened = platform::openForReading(name, name);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::ifstream own(harness::pathOf(name), std::ios::binary);
  const std::vector<unsigned char> file{std::istreambuf_iterator<char>(own), {}};
  ASSERT_EQ(file.size(), opened->size);
  std::vector<unsigned char> read(5000);
  ASSERT_TRUE(platform::readAt(*opened, 4093, read, name));  // across page boundaries
  EXPECT_TRUE(std::equal(read.begin(), read.end(), file.begin() + 4093));
  auto pastTheEnd = platform::readAt(*opened, opened->size - 10, read, name);
  ASSERT_FALSE(pastTheEnd);
  platform::closeInput(*opened);
}

}  // namespace
}  // namespace installer
