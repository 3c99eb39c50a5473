/*
 * Opens patch files and reads them in pieces, checking each file against the size the walk found
 * and hashing its bytes as they pass. The helpers form the "<quoted path>: <reason>" errors.
 */
#include "tree/pack/source_file.h"

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "quote.h"
#include "tree/pack/walk.h"

namespace installer::packing {

std::string shownPath(const fs::path& path) { return quotedPath(utf8(path), platform::kPathStyle); }

std::unexpected<Error> fileError(const fs::path& path, const std::string& reason) {
  return fail(shownPath(path) + ": " + reason);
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

Result<SourceFile> SourceFile::open(const fs::path& path, std::uint64_t size) {
  std::FILE* file = openFile(path, false);
  // errno is read at once, before another call can change it.
  if (!file) return systemError(path, errno);
  return SourceFile(file, path, size);
}

Result<std::size_t> SourceFile::read(std::span<unsigned char> into) {
  // Capping at left_ keeps a read from asking past the expected size: with 10 bytes left and 4096
  // of room, wanted is 10.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, into.size()));
  const std::size_t got = std::fread(into.data(), 1, wanted, file_.get());
  // A short read is a read error when ferror is set; otherwise the file has shrunk.
  if (got < wanted) {
    if (std::ferror(file_.get())) return systemError(path_, errno);
    return fileError(path_, "it changed while it was being packed");
  }
  hash_.add(into.data(), got);
  left_ -= got;
  // Once the expected bytes are in, any further byte means the file grew.
  if (left_ == 0 && std::fgetc(file_.get()) != EOF)
    return fileError(path_, "it changed while it was being packed");
  return got;
}

}  // namespace installer::packing
