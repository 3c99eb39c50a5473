/*
 * Recognises an installer stub, or a finished installer, from a file's first bytes. The magic
 * picks Windows (PE) or Linux (ELF); that format's headers give the image's extent and where its
 * mark lies. The mark, read only when its size is plausible, tells a stub of this payload format
 * from one of another format. readStub then requires the image to end the file and reads the file
 * whole, while isInstaller looks after the image for this format's appended tree, or, for another
 * format, a payload trailer at the end. Both read through a FileReader closure over the open file
 * and close the file once on every outcome after opening.
 */
#include "pack/stub/stub_image.h"

#include <algorithm>
#include <cstring>

#include "common/payload/appended_tree.h"
#include "common/payload/elf_headers.h"
#include "common/payload/file_digest.h"
#include "common/payload/format.h"
#include "common/payload/pe_headers.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

// A mark larger than this is no stub's.
constexpr std::uint64_t kMarkLimit = 4096;

// The kind of executable the first bytes start, if any.
std::optional<StubKind> kindOf(std::span<const unsigned char> header) {
  // Looks at no more than 4 bytes, and no more than the header holds, so a very short file is
  // compared on what it has.
  const std::string_view start(reinterpret_cast<const char*>(header.data()),
                               std::min<std::size_t>(header.size(), 4));
  if (start.starts_with("MZ")) return StubKind::Windows;
  if (start == "\177ELF") return StubKind::Linux;
  return std::nullopt;
}

Result<ImageExtent> extentOf(StubKind kind, std::span<const unsigned char> header,
                             std::uint64_t fileSize, const FileReader& read) {
  return kind == StubKind::Windows ? peExtent(header, fileSize, read)
                                   : elfExtent(header, fileSize, read);
}

// The mark of a stub of any payload format: "... payload format <n>".
constexpr std::string_view kAnyFormatsMark = kStubMark.substr(0, kStubMark.rfind(' ') + 1);

enum class Mark { None, ThisFormat, OtherFormat };

Result<Mark> markOf(const ImageExtent& extent, const FileReader& read) {
  // A size below the shared prefix cannot match either mark, and the upper limit keeps a stray
  // header value from making this allocate and read a large buffer.
  if (extent.markSize < kAnyFormatsMark.size() || extent.markSize > kMarkLimit) return Mark::None;
  // Reads no more than the current mark's length. A shorter mark is read whole and can then match
  // only the shared prefix.
  std::vector<unsigned char> mark(std::min<std::uint64_t>(extent.markSize, kStubMark.size()));
  if (auto got = read(extent.markAt, mark); !got) return std::unexpected(got.error());
  const std::string_view text(reinterpret_cast<const char*>(mark.data()), mark.size());
  if (text == kStubMark) return Mark::ThisFormat;
  // A mark that shares everything up to the last space but differs after it belongs to another
  // payload format; anything else is no stub's mark.
  return text.starts_with(kAnyFormatsMark) ? Mark::OtherFormat : Mark::None;
}

struct Marked {
  StubKind kind;
  ImageExtent extent;
  bool thisFormat;  // else a stub of another payload format, another version of the tool's
};

// The kind and extent of the image the file starts with, where it carries a stub's mark; nothing
// for any other file.
Result<std::optional<Marked>> markedImage(const FileReader& read, std::uint64_t size) {
  // The header buffer is capped at the file's size, so a short file is read whole rather than past
  // its end.
  std::vector<unsigned char> header(std::min<std::uint64_t>(kImageHeaderSize, size));
  if (auto got = read(0, header); !got) return std::unexpected(got.error());
  const std::optional<StubKind> kind = kindOf(header);
  // Neither magic matched: this is not an error, only a file that is not a stub.
  if (!kind) return std::nullopt;
  auto extent = extentOf(*kind, header, size, read);
  if (!extent) return std::unexpected(extent.error());
  if (!extent->found()) return std::nullopt;
  auto mark = markOf(*extent, read);
  if (!mark) return std::unexpected(mark.error());
  if (*mark == Mark::None) return std::nullopt;
  return Marked{*kind, *extent, *mark == Mark::ThisFormat};
}

// The stub's headers, its mark and then its bytes, from the open file.
Result<Stub> readOpenStub(platform::InputFile input, const fs::path& path) {
  const std::string shownAs = shownPath(path);
  // Captures input and shownAs by reference; both outlive every call made within this function.
  const FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return platform::readAt(input, offset, into, shownAs);
  };
  auto marked = markedImage(read, input.size);
  if (!marked) return std::unexpected(marked.error());
  // A stub of another payload format is refused with the same message as a file with no mark.
  if (!*marked || !(*marked)->thisFormat) return fileError(path, "not an installer stub");
  if ((*marked)->extent.end != input.size) {
    // Bytes after the image that parse as this format's tree mean a finished installer. A read
    // error or no tree falls through to the general message.
    if (auto tree = appendedTree(input.size, read); tree && *tree) {
      return fileError(path,
                       "an installer that already carries a patch, not a stub; give the stub it "
                       "was made from");
    }
    return fileError(path, "an installer stub with data added after it; give the stub as built");
  }
  // The image ends the file, so the whole file is the stub.
  Stub stub{(*marked)->kind, std::vector<char>(input.size)};
  auto got = read(0, {reinterpret_cast<unsigned char*>(stub.bytes.data()), stub.bytes.size()});
  if (!got) return std::unexpected(got.error());
  return stub;
}

}  // namespace

Result<Stub> readStub(const fs::path& path) {
  // Checked before opening, so a folder gets its own message rather than an open failure.
  if (platform::pathKind(utf8(path)) == platform::PathKind::Directory)
    return fileError(path, "a folder, not an installer stub");
  auto input = platform::openForReading(utf8(path), utf8(path));
  if (!input) return std::unexpected(input.error());
  auto stub = readOpenStub(*input, path);
  // Closed whether or not reading succeeded; the result, stub or error, is returned afterwards.
  platform::closeInput(*input);
  return stub;
}

Result<bool> isInstaller(const fs::path& path) {
  const std::string shownAs = shownPath(path);
  auto input = platform::openForReading(utf8(path), shownAs);
  if (!input) return std::unexpected(input.error());
  const FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return platform::readAt(*input, offset, into, shownAs);
  };
  // Stays false unless a stub's mark is found, so plain executables and other files count as not
  // installers.
  Result<bool> installer = false;
  auto marked = markedImage(read, input->size);
  if (!marked) {
    installer = std::unexpected(marked.error());
  } else if (*marked && (*marked)->thisFormat) {
    auto tree = appendedTree(input->size, read);
    // Whether a tree follows the image, or the error met while reading it.
    installer = tree ? Result<bool>(tree->has_value()) : std::unexpected(tree.error());
  } else if (*marked) {
    // An earlier version of the tool's, whose tree this one does not read: its trailer's end.
    installer = endsInPayloadTrailer(input->size, read);
  }
  // Every branch falls through to here, so the file is closed exactly once on every outcome.
  platform::closeInput(*input);
  return installer;
}

}  // namespace installer::packing
