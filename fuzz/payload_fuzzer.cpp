// The payload reader, fed untrusted bytes: the trailer at a file's end, then the stub, table,
// frames, names and checksum it points to, and every file's contents, decoded. The first byte
// chooses what the rest is:
//   0: a whole installer file, read as the installer reads its own;
//   1: an entry count, a frame count and a contents size (8 bytes each, little-endian), then the
//      contents and the table, frames and names, laid out as a file whose checksum the fuzzer
//      puts right, so that damaged tables and frames also reach the checks, lookups and
//      decoding behind it.
// Every read outside the file is caught by AddressSanitizer: the file is an allocation of its
// own exact size. The files are read in the installer's order, decoded ahead on a thread of their
// own as the installer reads them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/payload/appended_tree.h"
#include "common/payload/contents_ahead.h"
#include "common/payload/contents_reader.h"
#include "common/payload/file_digest.h"
#include "common/payload/tree.h"

namespace {

using installer::PatchTree;

class File {
 public:
  explicit File(const std::vector<unsigned char>& bytes)
      : size_(bytes.size()), bytes_(std::make_unique<unsigned char[]>(bytes.size())) {
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
  }
  std::uint64_t size() const { return size_; }
  installer::FileReader reader() const {
    return [this](std::uint64_t offset, std::span<unsigned char> into) -> installer::Result<> {
      if (offset > size_ || into.size() > size_ - offset) return installer::fail("past the end");
      if (!into.empty()) std::memcpy(into.data(), bytes_.get() + offset, into.size());
      return {};
    };
  }

 private:
  std::uint64_t size_;
  std::unique_ptr<unsigned char[]> bytes_;
};

// The fuzzer's own oracle, apart from the reader's checks: a tree it accepts lists no more
// entries than its table holds, however it is walked, stored files lie inside the contents, and a
// file read whole has exactly its size.
struct Walk {
  std::uint64_t entriesLeft, contentsStart, contentsSize;
};

void readWhole(installer::ContentsAhead& reader, const installer::FileContents& contents) {
  if (!reader.start(contents)) return;
  std::uint64_t read = 0;
  for (;;) {
    auto piece = reader.next();
    if (!piece) return;
    if (piece->empty()) break;
    read += piece->size();
  }
  if (read != contents.size) std::abort();
}

void walk(const PatchTree& tree, const std::string& path, Walk& state,
          installer::ContentsAhead& reader) {
  auto listing = tree.listDir(path);
  if (!listing) return;
  for (const installer::TreeEntry& entry : *listing) {
    if (state.entriesLeft-- == 0) std::abort();  // a walk that reached an entry twice
    const std::string child = path == "." ? entry.name : path + "/" + entry.name;
    if (entry.isDir) {
      walk(tree, child, state, reader);
      continue;
    }
    auto contents = tree.readFile(child);
    if (!contents) continue;
    if (!contents->compressed &&
        (contents->offset < state.contentsStart ||
         contents->size > state.contentsStart + state.contentsSize - contents->offset))
      std::abort();
    readWhole(reader, *contents);
  }
}

void fuzzFile(const std::vector<unsigned char>& bytes, Walk state) {
  const File file(bytes);
  auto tree = installer::appendedTree(file.size(), file.reader());
  if (!tree || !*tree) return;
  // With no game to read originals from, a frame coded against them decodes against zeros.
  const PatchTree& patch = **tree;
  const installer::ReferenceReader zeros = [&](std::size_t frame,
                                               std::vector<unsigned char>& into) {
    into.assign(patch.frames()[frame].referenceSize, 0);
    return std::expected<installer::FrameHelp, installer::ContentsFailure>(
        installer::FrameHelp::Reference);
  };
  installer::ContentsAhead reader(installer::ContentsReader(file.reader(), patch, zeros));
  walk(**tree, ".", state, reader);
}

// The file a packer would make of these parts, its checksum right.
std::vector<unsigned char> sealed(std::uint64_t count, std::uint64_t frames,
                                  const unsigned char* contents, std::uint64_t contentsSize,
                                  const unsigned char* meta, std::uint64_t metaSize) {
  constexpr std::uint64_t kStub = 16;
  std::vector<unsigned char> file(kStub, 'S');
  file.insert(file.end(), contents, contents + contentsSize);
  file.resize(file.size() + (8 - file.size() % 8) % 8);
  file.insert(file.end(), meta, meta + metaSize);
  file.resize(file.size() + (8 - file.size() % 8) % 8);
  const std::uint64_t namesSize =
      metaSize - count * sizeof(installer::PackedEntry) - frames * sizeof(installer::PackedFrame);
  installer::PayloadTrailer trailer{kStub,
                                    contentsSize,
                                    count,
                                    namesSize,
                                    0,
                                    installer::kPayloadVersion,
                                    static_cast<std::uint32_t>(frames),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    {}};
  std::memcpy(trailer.magic, installer::kPayloadMagic.data(), sizeof trailer.magic);
  installer::FileDigest digest({});
  digest.addImage(0, {file.data(), kStub});
  digest.add({file.data() + kStub + contentsSize, file.size() - kStub - contentsSize});
  digest.addTrailer(trailer);
  trailer.checksum = digest.value();
  const auto* raw = reinterpret_cast<const unsigned char*>(&trailer);
  file.insert(file.end(), raw, raw + sizeof trailer);
  return file;
}

void fuzzParts(const std::uint8_t* data, std::size_t size) {
  if (size < 24) return;
  std::uint64_t count, frames, contentsSize;
  std::memcpy(&count, data, 8);
  std::memcpy(&frames, data + 8, 8);
  std::memcpy(&contentsSize, data + 16, 8);
  data += 24;
  size -= 24;
  if (contentsSize > size || count > (size - contentsSize) / sizeof(installer::PackedEntry) ||
      frames > (size - contentsSize - count * sizeof(installer::PackedEntry)) /
                   sizeof(installer::PackedFrame) ||
      frames > UINT32_MAX)
    return;
  const std::vector<unsigned char> file =
      sealed(count, frames, data, contentsSize, data + contentsSize, size - contentsSize);
  fuzzFile(file, {count, 16, contentsSize});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) fuzzFile({data + 1, data + size}, {~0ull, 0, size - 1});
  if (data[0] == 1) fuzzParts(data + 1, size - 1);
  return 0;
}
