#include "pack/source_file.h"

#include "common/platform/platform.h"
#include "pack/path_text.h"
#include "pack/walk.h"

namespace installer::packing {

std::FILE* openFile(const fs::path& path, bool forWriting) {
#ifdef _WIN32
  return _wfopen(path.c_str(), forWriting ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

Result<SourceFile> SourceFile::open(const Walk& walk, const Node& node) {
  auto file = platform::openPatchFile(walk.systemSourceOf(node));
  if (!file) return fileError(walk.sourceOf(node), file.error().message());
  return SourceFile(*file, walk.sourceOf(node), node.size);
}

Result<std::size_t> SourceFile::readFully(std::span<unsigned char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto read = platform::readPatchFile(file_.get(), into.subspan(got));
    if (!read) return fileError(path_, read.error().message());
    if (*read == 0) break;
    got += *read;
  }
  return got;
}

Result<std::size_t> SourceFile::read(std::span<unsigned char> into) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left_, into.size()));
  auto got = readFully(into.first(wanted));
  if (!got) return got;
  if (*got < wanted) return fileError(path_, "it changed while it was being packed");
  hash_.add(into.data(), *got);
  left_ -= *got;
  if (left_ > 0) return got;
  unsigned char more;
  auto after = readFully({&more, 1});
  if (!after) return after;
  if (*after != 0) return fileError(path_, "it changed while it was being packed");
  return got;
}

}  // namespace installer::packing
