/*
 * Builds an installer's file: the stub's bytes, zeros up to a multiple of 16, then a payload of an
 * entry table, every name and every file's bytes back to back in walk order, zeros up to a
 * multiple of 8, and a trailer. The table is computed first from the walk's sizes, so each file is
 * then copied at exactly the size the walk recorded and hashed as it streams. Those hashes and the
 * table's fields feed a digest that goes into the trailer. Bytes go through a Sink: a temporary
 * file renamed over the target on success, or memory.
 */
#include "tree/payload_writer.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>

#include "quote.h"
#include "tree/digest.h"
#include "tree/payload_format.h"
#include "tree/tree.h"

namespace installer::packing {
namespace {

// The format is little-endian; the structures are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

std::unexpected<Error> fileError(const fs::path& path, const std::string& reason) {
  return fail(quoteText(utf8(path)) + ": " + reason);
}

std::unexpected<Error> systemError(const fs::path& path, int error) {
  return fileError(path, std::strerror(error));
}

std::FILE* openFile(const fs::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

// Where the bytes go: a file, or memory for the tests.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<> write(const void* data, std::size_t size) = 0;
  // Writes from a 16-byte block of zeros, so count must be at most 16; both callers pass padding
  // below that.
  Result<> zeros(std::size_t count) {
    const char none[16] = {};
    return write(none, count);
  }
};

class FileSink : public Sink {
 public:
  FileSink(std::FILE* file, fs::path path) : file_(file), path_(std::move(path)) {}
  Result<> write(const void* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) return systemError(path_, errno);
    return {};
  }

 private:
  std::FILE* file_;
  fs::path path_;
};

class MemorySink : public Sink {
 public:
  Result<> write(const void* data, std::size_t size) override {
    auto bytes = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
    return {};
  }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Offset 37 with alignment 16 gives (16 - 5) % 16 = 11; an offset already aligned gives 0 rather
// than a whole 16.
std::uint64_t paddingTo(std::uint64_t offset, std::uint64_t alignment) {
  return (alignment - offset % alignment) % alignment;
}

// Offsets count from the table's first byte: names come right after the table, then file data
// after all names, both in node order. With nodes "patch", "a" and "b.txt" the table takes 144
// bytes, names start at 144, 149 and 150, and the first file's data at 155. Directories keep the
// zero data offset and size the vector starts with.
std::vector<PackedEntry> tableOf(const std::vector<Node>& nodes) {
  std::vector<PackedEntry> table(nodes.size());
  std::uint64_t offset = nodes.size() * sizeof(PackedEntry);
  for (size_t i = 0; i < nodes.size(); ++i) {
    table[i].nameOffset = offset;
    table[i].nameSize = nodes[i].name.size();
    offset += nodes[i].name.size();
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    table[i].isDir = node.isDir;
    table[i].firstChild = node.firstChild;
    table[i].childCount = node.childCount;
    if (node.isDir) continue;
    table[i].dataOffset = offset;
    table[i].dataSize = node.size;
    offset += node.size;
  }
  return table;
}

// Copies the file's bytes, exactly as many as the walk found, and returns their hash.
Result<std::uint64_t> copyFile(const Node& node, const fs::path& source, Sink& sink,
                               std::vector<char>& buffer, std::uint64_t& done,
                               const Progress& progress) {
  std::FILE* in = openFile(source, false);
  if (!in) return systemError(source, errno);
  BytesHash digest;
  std::uint64_t left = node.size;
  Result<> result;
  while (result && left > 0) {
    const size_t chunk = static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
    const size_t read = std::fread(buffer.data(), 1, chunk, in);
    // A short read with no stream error means the file shrank after the walk measured it.
    if (read < chunk) {
      result = std::ferror(in) ? systemError(source, errno)
                               : fileError(source, "it changed while it was being packed");
      break;
    }
    digest.add(buffer.data(), read);
    result = sink.write(buffer.data(), read);
    left -= read;
    // done runs across all files, so progress reports the total copied so far.
    done += read;
    if (progress) progress(done);
  }
  // One more byte after the recorded size means the file grew; either change would break every
  // later offset in the table.
  if (result && std::fgetc(in) != EOF)
    result = fileError(source, "it changed while it was being packed");
  std::fclose(in);
  if (!result) return std::unexpected(result.error());
  return digest.value();
}

Result<Written> writePayload(const Walk& walk, std::uint64_t payloadOffset, Sink& sink,
                             const Progress& progress) {
  const std::vector<Node>& nodes = walk.nodes;
  const std::vector<PackedEntry> table = tableOf(nodes);
  // Must match what tableOf lays out: the table, every name, then every file's bytes.
  std::uint64_t payloadSize = nodes.size() * sizeof(PackedEntry);
  for (const Node& node : nodes) payloadSize += node.name.size() + node.size;
  if (auto written = sink.write(table.data(), table.size() * sizeof(PackedEntry)); !written)
    return std::unexpected(written.error());
  for (const Node& node : nodes) {
    if (auto written = sink.write(node.name.data(), node.name.size()); !written)
      return std::unexpected(written.error());
  }
  // Fed every entry in table order, directories with hash 0, the same sequence PatchTree::isIntact
  // replays against the trailer.
  TreeDigest digest(nodes.size(), payloadSize);
  std::vector<char> buffer(1 << 20);
  Written total;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    std::uint64_t hash = 0;
    if (!node.isDir) {
      auto copied = copyFile(node, walk.sourceOf(node), sink, buffer, total.bytes, progress);
      if (!copied) return std::unexpected(copied.error());
      hash = *copied;
      ++total.files;
    }
    digest.addEntry(node.name, node.isDir, node.firstChild, node.childCount, table[i].dataSize,
                    hash);
  }
  PayloadTrailer trailer{
      payloadOffset, payloadSize, nodes.size(), digest.value(), kPayloadVersion, 0, {}};
  std::memcpy(trailer.magic, kPayloadMagic.data(), sizeof trailer.magic);
  // Pads the payload's end, counted from the start of the file, to a multiple of 8 before the
  // trailer.
  auto padded = sink.zeros(paddingTo(payloadOffset + payloadSize, kTrailerAlignment));
  if (padded) padded = sink.write(&trailer, sizeof trailer);
  if (!padded) return std::unexpected(padded.error());
  return total;
}

// The stub, zeros up to the payload's alignment, the payload and its trailer.
Result<Written> writeAfterStub(const std::vector<char>& stub, const Walk& walk, Sink& sink,
                               const Progress& progress) {
  // A 1000-byte stub is followed by 8 zeros, so the payload starts at 1008.
  const std::uint64_t payloadOffset = stub.size() + paddingTo(stub.size(), kPayloadAlignment);
  auto written = sink.write(stub.data(), stub.size());
  if (written) written = sink.zeros(payloadOffset - stub.size());
  if (!written) return std::unexpected(written.error());
  return writePayload(walk, payloadOffset, sink, progress);
}

// Accepts the ELF magic or the MZ header at the start; a file shorter than four bytes is compared
// as far as it goes.
bool isExecutable(const std::vector<char>& bytes) {
  const std::string_view start(bytes.data(), std::min<size_t>(bytes.size(), 4));
  return start ==
             "\x7F"
             "ELF" ||
         start.starts_with("MZ");
}

#ifndef _WIN32
// While it lives, Ctrl+C, a kill or a closed terminal remove the temporary file before the
// process ends as the signal would have it.
class RemovedOnSignal {
 public:
  // The handler can reach only static storage, so the path is copied into a fixed buffer, cut
  // short past 4095 bytes; with one buffer, only the latest instance's path is removed.
  explicit RemovedOnSignal(const fs::path& path) {
    std::snprintf(path_, sizeof path_, "%s", path.c_str());
    for (int signal : kSignals) ::signal(signal, removeAndEnd);
  }
  ~RemovedOnSignal() {
    for (int signal : kSignals) ::signal(signal, SIG_DFL);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  // Restoring the default and raising again ends the process with the signal's own status.
  static void removeAndEnd(int signal) {
    unlink(path_);
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
  static inline char path_[4096];
};
#endif

// A hidden name beside the output, such as out/.setup.<16 hex digits>.tmp for out/setup, so the
// rename stays in one directory and a partial file never bears the output's name.
fs::path temporaryBeside(const fs::path& output) {
  std::random_device random;
  char tag[20];
  std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
  fs::path name = output.filename();
  name += fs::path(std::string(".") + tag + ".tmp");
  return output.parent_path() / (fs::path(".") += name);
}

}  // namespace

// Accepts the bytes only if they look like an executable, contain kStubMark and carry no trailer
// appendedTree recognises, so a finished installer is not packed again.
Result<std::vector<char>> readStub(const fs::path& stub) {
  std::FILE* in = openFile(stub, false);
  if (!in) return systemError(stub, errno);
  std::vector<char> bytes;
  char buffer[1 << 16];
  for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + read);
  const int error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (error != 0) return systemError(stub, error);
  if (!isExecutable(bytes) ||
      std::string_view(bytes.data(), bytes.size()).find(kStubMark) == std::string_view::npos)
    return fileError(stub, "not an installer stub");
  const auto image = std::as_bytes(std::span(bytes));
  if (appendedTree({reinterpret_cast<const unsigned char*>(image.data()), image.size()})) {
    return fileError(stub,
                     "an installer that already carries a patch, not a stub; give the stub it "
                     "was made from");
  }
  return bytes;
}

Result<Written> writeInstaller(const std::vector<char>& stub, const fs::path& stubPath,
                               const Walk& walk, const fs::path& output, const Progress& progress) {
  const fs::path temporary = temporaryBeside(output);
#ifndef _WIN32
  const RemovedOnSignal removed(temporary);
#endif
  std::FILE* out = openFile(temporary, true);
  if (!out) return systemError(output, errno);
  FileSink sink(out, output);
  Result<Written> written = writeAfterStub(stub, walk, sink, progress);
  // Flush and close failures replace only a success, so the first error is the one reported.
  if (std::fflush(out) != 0 && written) written = systemError(output, errno);
  if (std::fclose(out) != 0 && written) written = systemError(output, errno);
  std::error_code ec;
  // Copies the stub's permissions so an executable stub yields an executable installer; a failure
  // here skips the rename and becomes the error.
  if (written) fs::permissions(temporary, fs::status(stubPath).permissions(), ec);
  if (written && !ec) fs::rename(temporary, output, ec);
  if (written && ec) written = fileError(output, ec.message());
  // Any failure, the rename's included, removes the temporary file; errors always name the output
  // path.
  if (!written) fs::remove(temporary, ec);
  return written;
}

Result<std::vector<unsigned char>> packedBytes(const std::vector<char>& stub, const Walk& walk) {
  MemorySink sink;
  auto written = writeAfterStub(stub, walk, sink, nullptr);
  if (!written) return std::unexpected(written.error());
  return std::move(sink.bytes());
}

}  // namespace installer::packing
