/*
 * Reads an installer stub from disk and accepts it only if it is a bare, marked executable.
 * readStub reads the first bytes to tell a Windows (MZ) image from a Linux (ELF) one, then asks
 * the matching extent function where the image ends and where its mark lies. It compares the mark
 * with kStubMark and requires the image to end exactly at the file's end before reading the whole
 * file. Every read after the header goes through one FileReader that seeks on the same open FILE,
 * so that reader must not be used once the File is closed.
 */
#include "tree/pack/stub_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tree/file_digest.h"
#include "tree/pack/elf_image.h"
#include "tree/pack/pe_image.h"
#include "tree/pack/source_file.h"
#include "tree/payload_format.h"
#include "tree/tree.h"

namespace installer::packing {
namespace {

// A mark larger than this is no stub's.
constexpr std::uint64_t kMarkLimit = 4096;

struct Close {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Close>;

// The reader holds the raw FILE pointer, not the owning File; each call seeks first, so calls may
// come in any order.
FileReader readerOf(std::FILE* file, const fs::path& path) {
  return [file, path](std::uint64_t offset, std::span<unsigned char> into) -> Result<> {
#ifdef _WIN32
    const int sought = _fseeki64(file, static_cast<long long>(offset), SEEK_SET);
#else
    const int sought = fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (sought != 0) return systemError(path, errno);
    // A full read succeeds; a short one is an error only if the stream says so, otherwise the file
    // ended early.
    if (std::fread(into.data(), 1, into.size(), file) == into.size()) return {};
    if (std::ferror(file)) return systemError(path, errno);
    return fileError(path, "cut short while it was being read");
  };
}

// The file's first bytes, as many as it has up to a header's worth.
Result<std::vector<unsigned char>> headerOf(std::FILE* file, const fs::path& path) {
  std::vector<unsigned char> header(kImageHeaderSize);
  // A file shorter than a header yields fewer bytes, not an error: a two-byte file "MZ" still
  // reads as Windows.
  header.resize(std::fread(header.data(), 1, header.size(), file));
  if (std::ferror(file)) return systemError(path, errno);
  return header;
}

// The kind of executable the first bytes start, if any.
std::optional<StubKind> kindOf(std::span<const unsigned char> header) {
  const std::string_view start(reinterpret_cast<const char*>(header.data()),
                               std::min<std::size_t>(header.size(), 4));
  if (start.starts_with("MZ")) return StubKind::Windows;
  if (start == "\177ELF") return StubKind::Linux;
  return std::nullopt;
}

Result<std::optional<ImageExtent>> extentOf(StubKind kind, std::span<const unsigned char> header,
                                            std::uint64_t fileSize, const FileReader& read) {
  return kind == StubKind::Windows ? peExtent(header, fileSize, read)
                                   : elfExtent(header, fileSize, read);
}

Result<bool> carriesTheMark(const ImageExtent& extent, const FileReader& read) {
  // A mark size outside kStubMark.size() to kMarkLimit means not a stub (false), not a read
  // failure; only the first kStubMark.size() bytes are compared.
  if (extent.markSize < kStubMark.size() || extent.markSize > kMarkLimit) return false;
  std::vector<unsigned char> mark(kStubMark.size());
  if (auto got = read(extent.markAt, mark); !got) return std::unexpected(got.error());
  return std::memcmp(mark.data(), kStubMark.data(), mark.size()) == 0;
}

}  // namespace

Result<Stub> readStub(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return fileError(path, "a folder, not an installer stub");
  const File file(openFile(path, false));
  if (!file) return systemError(path, errno);
  auto header = headerOf(file.get(), path);
  if (!header) return std::unexpected(header.error());
  const std::optional<StubKind> kind = kindOf(*header);
  if (!kind) return fileError(path, "not an installer stub");
  const std::uint64_t fileSize = fs::file_size(path, ec);
  if (ec) return fileError(path, ec.message());
  const FileReader read = readerOf(file.get(), path);
  auto extent = extentOf(*kind, *header, fileSize, read);
  if (!extent) return std::unexpected(extent.error());
  if (!*extent) return fileError(path, "not an installer stub");
  auto marked = carriesTheMark(**extent, read);
  if (!marked) return std::unexpected(marked.error());
  if (!*marked) return fileError(path, "not an installer stub");
  // Bytes past the image's end are refused; a tree found there gets its own message, and any other
  // trailing data gets the generic one.
  if ((*extent)->end != fileSize) {
    if (auto tree = appendedTree(fileSize, read); tree && *tree) {
      return fileError(path,
                       "an installer that already carries a patch, not a stub; give the stub it "
                       "was made from");
    }
    return fileError(path, "an installer stub with data added after it; give the stub as built");
  }
  // The whole file, mark and all, is read from offset zero into a buffer of the size measured from
  // the path.
  Stub stub{*kind, std::vector<char>(fileSize)};
  auto got = read(0, {reinterpret_cast<unsigned char*>(stub.bytes.data()), stub.bytes.size()});
  if (!got) return std::unexpected(got.error());
  return stub;
}

}  // namespace installer::packing
