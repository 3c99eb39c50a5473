#include "pack/source_file.h"

#include "common/platform/platform.h"
#include "pack/path_text.h"
#include "pack/walk.h"

namespace installer::packing {

// By the walk's own form of the path, which the system takes name by name, with the system's
// reasons alone: the messages name the file as the walk shows it.
Result<SourceFile> SourceFile::open(const Walk& walk, const Node& node) {
  auto file = platform::openForReading(walk.systemSourceOf(node), "");
  if (!file) return fileError(walk.sourceOf(node), file.error().message());
  return SourceFile(*file, walk.sourceOf(node), node.size);
}

Result<std::size_t> SourceFile::readNext(std::span<unsigned char> into) {
  auto read = platform::readUpTo(file_.get(), done_, into, "");
  if (!read) return fileError(path_, read.error().message());
  return read;
}

Result<std::size_t> SourceFile::read(std::span<unsigned char> into) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left(), into.size()));
  auto got = readNext(into.first(wanted));
  if (!got) return got;
  if (*got < wanted) return fileError(path_, "it changed while it was being packed");
  hash_.add(into.data(), *got);
  done_ += *got;
  if (left() > 0) return got;
  unsigned char more;
  auto after = readNext({&more, 1});
  if (!after) return after;
  if (*after != 0) return fileError(path_, "it changed while it was being packed");
  return got;
}

Result<> SourceFile::sample(std::uint64_t offset, std::span<unsigned char> into) {
  auto read = platform::readUpTo(file_.get(), offset, into, "");
  if (!read) return fileError(path_, read.error().message());
  if (*read < into.size()) return fileError(path_, "it changed while it was being packed");
  return {};
}

}  // namespace installer::packing
