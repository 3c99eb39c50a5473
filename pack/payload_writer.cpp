#include "pack/payload_writer.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "common/payload/file_digest.h"
#include "common/payload/format.h"
#include "common/payload/meta_writer.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "common/quote.h"
#include "pack/compression.h"
#include "pack/on_threads.h"
#include "pack/path_text.h"
#include "pack/source_file.h"
#include "pack/stub/pe_image.h"
#include "pack/temporary_output.h"

namespace installer::packing {
namespace {

// The format is little-endian; the structures are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// The patch's files are read in pieces of this size, which stay in the processor's cache from
// their read to their write: larger ones, copied once more through memory, make a copy of files
// that do not compress slower.
constexpr std::size_t kPiece = 256 << 10;

// Where the bytes go: a file, or memory for the tests.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<> write(const void* data, std::size_t size) = 0;
  // Once everything is written: `bytes` over those at `offset`.
  virtual Result<> overwrite(std::uint64_t offset, std::span<const unsigned char> bytes) = 0;
  Result<> zeros(std::size_t count) {
    const char none[16] = {};
    return write(none, count);
  }
};

// Small writes (the table's entries, the names) are gathered into writes of a megabyte; the
// pieces of the contents go to the file as they are.
class FileSink : public Sink {
 public:
  FileSink(platform::OpenFile file, std::string shownAs)
      : file_(file), shownAs_(std::move(shownAs)) {}
  Result<> write(const void* data, std::size_t size) override {
    auto bytes = static_cast<const unsigned char*>(data);
    if (size < kSmall && gathered_.size() + size <= kGathered) {
      gathered_.insert(gathered_.end(), bytes, bytes + size);
      return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    if (size < kSmall) return write(data, size);
    return platform::writeFile(file_, {bytes, size}, shownAs_);
  }
  Result<> flush() {
    auto written = platform::writeFile(file_, gathered_, shownAs_);
    gathered_.clear();
    return written;
  }
  Result<> overwrite(std::uint64_t offset, std::span<const unsigned char> bytes) override {
    if (auto flushed = flush(); !flushed) return flushed;
    return platform::writeFileAt(file_, offset, bytes, shownAs_);
  }

 private:
  static constexpr std::size_t kGathered = 1 << 20, kSmall = 16 << 10;
  platform::OpenFile file_;
  std::string shownAs_;
  std::vector<unsigned char> gathered_;
};

class MemorySink : public Sink {
 public:
  Result<> write(const void* data, std::size_t size) override {
    auto bytes = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return {};
  }
  Result<> overwrite(std::uint64_t offset, std::span<const unsigned char> bytes) override {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return {};
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// A Windows installer's bytes on their way, and its PE checksum over all of them, which the
// stub's own no longer matches once the payload follows it.
class ChecksummedSink : public Sink {
 public:
  ChecksummedSink(Sink& sink, std::uint64_t checksumAt)
      : sink_(sink), checksum_(checksumAt), checksumAt_(checksumAt) {}
  Result<> write(const void* data, std::size_t size) override {
    checksum_.add({static_cast<const unsigned char*>(data), size});
    return sink_.write(data, size);
  }
  Result<> overwrite(std::uint64_t offset, std::span<const unsigned char> bytes) override {
    return sink_.overwrite(offset, bytes);
  }
  // Records the checksum in the header, once everything is written.
  Result<> seal() {
    unsigned char field[4];
    const std::uint32_t value = checksum_.value();
    std::memcpy(field, &value, sizeof field);
    return sink_.overwrite(checksumAt_, field);
  }

 private:
  Sink& sink_;
  PeChecksum checksum_;
  std::uint64_t checksumAt_;
};

// The table as far as the walk tells it; each file's place in the contents and its hash are
// filled in as it is copied.
std::vector<PackedEntry> tableOf(const std::vector<Node>& nodes) {
  std::vector<PackedEntry> table(nodes.size());
  std::uint32_t nameOffset = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    table[i].nameOffset = nameOffset;
    table[i].nameSize = static_cast<std::uint32_t>(node.name.size());
    table[i].isDir = node.isDir;
    table[i].firstChild = node.firstChild;
    table[i].childCount = node.childCount;
    nameOffset += table[i].nameSize;
  }
  return table;
}

// The files in the order the installer writes them: depth-first from "patch", each folder's
// children in table order.
std::vector<std::size_t> depthFirstFiles(const std::vector<Node>& nodes) {
  std::vector<std::size_t> files;
  struct Level {
    std::size_t next, end;
  };
  std::vector<Level> levels{{0, nodes.empty() ? 0u : 1u}};
  while (!levels.empty()) {
    if (levels.back().next == levels.back().end) {
      levels.pop_back();
      continue;
    }
    const std::size_t index = levels.back().next++;
    const Node& node = nodes[index];
    if (node.isDir) {
      levels.push_back({node.firstChild, std::size_t{node.firstChild} + node.childCount});
    } else {
      files.push_back(index);
    }
  }
  return files;
}

// Copies the file's bytes, exactly as many as the walk found, and returns their hash.
Result<std::uint64_t> copyFile(const Walk& walk, const Node& node, Sink& sink,
                               std::vector<unsigned char>& buffer, std::uint64_t& done,
                               const Progress& progress) {
  auto file = SourceFile::open(walk, node);
  if (!file) return std::unexpected(file.error());
  // Read at least once, so that an empty file is checked for having stayed empty.
  do {
    auto read = file->read(buffer);
    if (!read) return std::unexpected(read.error());
    if (auto written = sink.write(buffer.data(), *read); !written)
      return std::unexpected(written.error());
    done += *read;
    if (progress) progress(done);
  } while (file->left() > 0);
  return file->hash();
}

// The files of a frame read back to back, as the installer decodes them, from `decoded` bytes into
// the stream; each one's place in the stream and its hash are recorded in the table as it is read.
class StreamFiles {
 public:
  StreamFiles(const Walk& walk, const FramePlan& plan, std::vector<PackedEntry>& table,
              std::uint64_t decoded)
      : walk_(walk), plan_(plan), files_(plan.files), table_(table), decoded_(decoded) {
    for (std::size_t index : files_) left_ += walk.nodes[index].size;
  }

  bool done() const { return next_ == files_.size() && !open_; }
  std::uint64_t left() const { return left_; }

  // The next bytes, as many as `bytes` holds or as are left.
  Result<std::size_t> read(std::span<unsigned char> bytes) {
    bytes = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_)));
    std::size_t filled = 0;
    while (filled < bytes.size() && !done()) {
      if (!open_) {
        const Node& node = walk_.nodes[files_[next_]];
        auto file = SourceFile::open(walk_, node);
        if (!file) return std::unexpected(file.error());
        open_.emplace(std::move(*file));
        PackedEntry& entry = table_[files_[next_]];
        entry.dataOffset = decoded_;
        entry.dataSize = node.size;
        entry.compressed = plan_.againstOriginal[next_] ? kAgainstOriginal : 1;
      }
      auto read = open_->read(bytes.subspan(filled));
      if (!read) return std::unexpected(read.error());
      filled += *read;
      decoded_ += *read;
      left_ -= *read;
      if (open_->left() == 0) {
        table_[files_[next_++]].dataHash = open_->hash();
        open_.reset();
      }
    }
    return filled;
  }

 private:
  const Walk& walk_;
  const FramePlan& plan_;
  const std::vector<std::size_t>& files_;
  std::vector<PackedEntry>& table_;
  std::size_t next_ = 0;
  std::optional<SourceFile> open_;
  std::uint64_t decoded_;
  std::uint64_t left_ = 0;  // of the files' bytes, as the walk found them
};

// Where the contents stand as they are written.
struct ContentsSoFar {
  Written patch;
  std::uint64_t size = 0;
};

// One frame of the stream, compressed as its files are read, and written as it comes out.
Result<PackedFrame> writeFrame(const Walk& walk, const FramePlan& plan, FrameCompressor& compressor,
                               std::uint64_t decoded, std::vector<PackedEntry>& table,
                               ContentsSoFar& contents, Sink& sink, const Progress& progress) {
  StreamFiles files(walk, plan, table, decoded);
  PackedFrame frame{contents.size, 0, files.left(), 0, 0};
  if (auto begun = compressor.begin(plan.level, files.left()); !begun)
    return std::unexpected(begun.error());
  BytesHash hash;
  const CompressedOutput out = [&](std::span<const unsigned char> bytes) {
    hash.add(bytes.data(), bytes.size());
    frame.size += bytes.size();
    return sink.write(bytes.data(), bytes.size());
  };
  std::vector<unsigned char> buffer(kPiece);
  while (!files.done()) {
    auto read = files.read(buffer);
    if (!read) return std::unexpected(read.error());
    if (auto added = compressor.add({buffer.data(), *read}, out); !added)
      return std::unexpected(added.error());
    contents.patch.bytes += *read;
    if (progress) progress(contents.patch.bytes);
  }
  if (auto ended = compressor.end(out); !ended) return std::unexpected(ended.error());
  frame.hash = hash.value();
  contents.size += frame.size;
  return frame;
}

// A frame coded against its files' originals, compressed whole in memory: its files, read as the
// installer decodes them, and its reference, the originals as the team's game holds them.
Result<std::vector<unsigned char>> compressedAgainstOriginals(
    const Walk& walk, const FramePlan& plan, const std::vector<Original>& originals,
    std::uint64_t decoded, std::vector<PackedEntry>& table) {
  StreamFiles files(walk, plan, table, decoded);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(files.left()));
  if (auto read = files.read(bytes); !read) return std::unexpected(read.error());
  std::vector<unsigned char> reference(static_cast<std::size_t>(plan.referenceSize));
  std::size_t at = 0;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (!plan.againstOriginal[i]) continue;
    const Original& original = originals[plan.files[i]];
    const auto size = static_cast<std::size_t>(original.size);
    if (auto read = readOriginal(original, std::span(reference).subspan(at, size)); !read)
      return std::unexpected(read.error());
    at += size;
  }
  return compressAgainst(bytes, reference, plan.level);
}

// The frames coded against originals from `first` on, as many as are compressed at once, each on
// a thread of its own, into `ready`.
Result<> compressAheadAgainstOriginals(const Walk& walk, const std::vector<FramePlan>& plans,
                                       std::size_t first,
                                       const std::vector<std::uint64_t>& decodedAt,
                                       const std::vector<Original>& originals,
                                       std::vector<PackedEntry>& table,
                                       std::vector<std::vector<unsigned char>>& ready) {
  std::vector<std::size_t> batch;
  for (std::size_t i = first; i < plans.size() && batch.size() < framesAgainstOriginalsAtOnce();
       ++i) {
    if (plans[i].referenceSize > 0) batch.push_back(i);
  }
  return onThreads(batch.size(), framesAgainstOriginalsAtOnce(), [&](std::size_t i) -> Result<> {
    const std::size_t plan = batch[i];
    auto bytes = compressedAgainstOriginals(walk, plans[plan], originals, decodedAt[plan], table);
    if (!bytes) return std::unexpected(bytes.error());
    ready[plan] = std::move(*bytes);
    return {};
  });
}

// The stream, frame by frame: those coded against originals each by a thread of its own, a few at
// once, ahead of their turn; the others each by every worker.
Result<> writeStream(const Walk& walk, const std::vector<FramePlan>& plans,
                     const std::vector<Original>& originals, std::vector<PackedEntry>& table,
                     std::vector<PackedFrame>& frames, ContentsSoFar& contents, Sink& sink,
                     const Progress& progress) {
  std::vector<std::uint64_t> decodedAt;
  std::uint64_t decoded = 0;
  for (const FramePlan& plan : plans) {
    decodedAt.push_back(decoded);
    for (std::size_t file : plan.files) decoded += walk.nodes[file].size;
  }
  std::optional<FrameCompressor> compressor;
  std::vector<std::vector<unsigned char>> ready(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const FramePlan& plan = plans[i];
    if (plan.referenceSize == 0) {
      if (!compressor) {
        auto created = FrameCompressor::create(compressionWorkers());
        if (!created) return std::unexpected(created.error());
        compressor.emplace(std::move(*created));
      }
      auto frame =
          writeFrame(walk, plan, *compressor, decodedAt[i], table, contents, sink, progress);
      if (!frame) return std::unexpected(frame.error());
      frames.push_back(*frame);
      continue;
    }
    if (ready[i].empty()) {
      // The workers' memory is given back first.
      compressor.reset();
      auto compressed =
          compressAheadAgainstOriginals(walk, plans, i, decodedAt, originals, table, ready);
      if (!compressed) return compressed;
    }
    const std::vector<unsigned char> bytes = std::exchange(ready[i], {});
    const std::uint64_t decodedSize =
        (i + 1 < plans.size() ? decodedAt[i + 1] : decoded) - decodedAt[i];
    frames.push_back({contents.size, bytes.size(), decodedSize,
                      hashBytes(bytes.data(), bytes.size()), plan.referenceSize});
    if (auto written = sink.write(bytes.data(), bytes.size()); !written) return written;
    contents.size += bytes.size();
    contents.patch.bytes += decodedSize;
    if (progress) progress(contents.patch.bytes);
  }
  return {};
}

// The stub and the zeros up to the contents' alignment.
Result<> writeImage(const std::vector<char>& stub, std::uint64_t contentsOffset, Sink& sink,
                    FileDigest& digest) {
  const auto bytes = std::as_bytes(std::span(stub));
  digest.addImage(0, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  const unsigned char zeros[kPayloadAlignment] = {};
  digest.addImage(stub.size(), {zeros, contentsOffset - stub.size()});
  auto written = sink.write(stub.data(), stub.size());
  if (written) written = sink.zeros(contentsOffset - stub.size());
  return written;
}

// The contents: the files that do not compress, stored in the order the installer writes them,
// then the frames of the stream that holds the others; each file's place and hash are recorded in
// `table`.
Result<ContentsSoFar> writeContents(const Walk& walk, Effort effort,
                                    const std::vector<Original>& originals,
                                    std::vector<PackedEntry>& table,
                                    std::vector<PackedFrame>& frames, Sink& sink,
                                    const Progress& progress) {
  const std::vector<Node>& nodes = walk.nodes;
  const std::vector<std::size_t> files = depthFirstFiles(nodes);
  auto packings = packingOf(walk, files, platform::usableProcessors());
  if (!packings) return std::unexpected(packings.error());
  std::vector<unsigned char> buffer(kPiece);
  ContentsSoFar contents;
  std::vector<std::size_t> streamed;
  std::vector<Packing> streamedPackings;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t index = files[i];
    contents.patch.files++;
    if ((*packings)[i] != Packing::Stored) {
      streamed.push_back(index);
      streamedPackings.push_back((*packings)[i]);
      continue;
    }
    table[index].dataOffset = contents.size;
    table[index].dataSize = nodes[index].size;
    auto copied = copyFile(walk, nodes[index], sink, buffer, contents.patch.bytes, progress);
    if (!copied) return std::unexpected(copied.error());
    table[index].dataHash = *copied;
    contents.size += nodes[index].size;
  }
  std::vector<std::uint64_t> originalSizes(originals.size());
  for (std::size_t i = 0; i < originals.size(); ++i) {
    if (originals[i].kind == kOriginalHash) originalSizes[i] = originals[i].size;
  }
  const std::vector<FramePlan> plans =
      planFrames(walk, streamed, streamedPackings, effort, originalSizes);
  if (auto written = writeStream(walk, plans, originals, table, frames, contents, sink, progress);
      !written)
    return std::unexpected(written.error());
  return contents;
}

// The table, the frames, the names and the trailer, with what the team chose to carry besides.
PayloadMeta metaOf(const Walk& walk, const InstallerChoices& choices,
                   std::vector<PackedEntry> table, std::vector<PackedFrame> frames,
                   std::uint64_t contentsOffset, std::uint64_t contentsSize) {
  PayloadMeta meta;
  meta.contentsOffset = contentsOffset;
  meta.contentsSize = contentsSize;
  meta.table = std::move(table);
  meta.frames = std::move(frames);
  for (const Node& node : walk.nodes) meta.names += node.name;
  if (choices.undo) {
    meta.names += choices.patchName;
    meta.patchNameSize = static_cast<std::uint32_t>(choices.patchName.size());
    meta.writesRestore = true;
    meta.restoreResourcesAt = choices.restoreResources.at;
    meta.restoreResourcesSpan = choices.restoreResources.span;
    meta.restoreResources = choices.restoreResources.section;
  }
  meta.identity = choices.identity;
  for (std::size_t i = 0; i < choices.originals.size(); ++i) {
    meta.table[i].original = choices.originals[i].kind;
    meta.table[i].originalHash = choices.originals[i].hash;
  }
  return meta;
}

// The stub, zeros up to the contents' alignment, the contents, the table, the names and the
// trailer.
Result<Written> writeWhole(const std::vector<char>& stub, const ImageSignature& signature,
                           const Walk& walk, const InstallerChoices& choices, Effort effort,
                           Sink& sink, const Progress& progress) {
  const std::vector<Node>& nodes = walk.nodes;
  FileDigest digest(signature);
  const std::uint64_t contentsOffset = contentsOffsetAfter(stub.size());
  if (auto written = writeImage(stub, contentsOffset, sink, digest); !written)
    return std::unexpected(written.error());
  std::vector<PackedEntry> table = tableOf(nodes);
  std::vector<PackedFrame> frames;
  auto contents = writeContents(walk, effort, choices.originals, table, frames, sink, progress);
  if (!contents) return std::unexpected(contents.error());
  auto meta = writeMeta(
      metaOf(walk, choices, std::move(table), std::move(frames), contentsOffset, contents->size),
      digest,
      [&](std::span<const unsigned char> bytes) { return sink.write(bytes.data(), bytes.size()); });
  if (!meta) return std::unexpected(meta.error());
  return contents->patch;
}

// The whole installer, and for a Windows one its PE checksum, which the trailer's checksum leaves
// out, as signing changes it.
Result<Written> writeAfterStub(const std::vector<char>& stub, const Walk& walk,
                               const InstallerChoices& choices, Effort effort, Sink& sink,
                               const Progress& progress) {
  const auto header = std::as_bytes(std::span(stub).first(std::min(stub.size(), kImageHeaderSize)));
  const ImageSignature signature =
      imageSignatureOf({reinterpret_cast<const unsigned char*>(header.data()), header.size()});
  if (signature.checksumAt == 0)
    return writeWhole(stub, signature, walk, choices, effort, sink, progress);
  ChecksummedSink checksummed(sink, signature.checksumAt);
  auto written = writeWhole(stub, signature, walk, choices, effort, checksummed, progress);
  if (!written) return written;
  if (auto sealed = checksummed.seal(); !sealed) return std::unexpected(sealed.error());
  return written;
}

}  // namespace

Result<Written> writeInstaller(const std::vector<char>& stub, const fs::path& stubPath,
                               const Walk& walk, const InstallerChoices& choices, Effort effort,
                               const fs::path& output, const Progress& progress) {
  const std::string shownAs = shownPath(output);
  TemporaryOutput temporary(output);
  // With the stub's permission bits: the installer is as executable as the stub.
  auto file = temporary.create(platform::pathStatus(utf8(stubPath)).mode, shownAs);
  if (!file) return std::unexpected(file.error());
  FileSink sink(*file, shownAs);
  Result<Written> written = writeAfterStub(stub, walk, choices, effort, sink, progress);
  if (!written) return written;
  if (auto flushed = sink.flush(); !flushed) return std::unexpected(flushed.error());
  if (auto committed = temporary.commit(); !committed) return std::unexpected(committed.error());
  return written;
}

Result<std::vector<unsigned char>> packedBytes(const std::vector<char>& stub, const Walk& walk,
                                               Effort effort, const InstallerChoices& choices) {
  MemorySink sink;
  auto written = writeAfterStub(stub, walk, choices, effort, sink, nullptr);
  if (!written) return std::unexpected(written.error());
  return std::move(sink.bytes());
}

}  // namespace installer::packing
