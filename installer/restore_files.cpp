/*
 * Finds restore installers in the working folder: names are matched first, then each plain file is
 * opened and the tree appended to it is read. Only trees whose trailer records restores are kept.
 */
#include "installer/restore_files.h"

#include "common/payload/appended_tree.h"
#include "common/platform/platform.h"
#include "installer/restore_installer.h"

namespace installer {
namespace {

// The restore tree of the file `name`; none where it holds none or cannot be read.
std::optional<PatchTree> restoreTreeOf(const std::string& name) {
  auto file = platform::openForReading(name, name);
  if (!file) return std::nullopt;
  const FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return platform::readAt(*file, offset, into, name);
  };
  auto tree = appendedTree(file->size, read);
  platform::closeInput(*file);
  // A failed read, a file with no appended tree and a tree with zero restores all give none.
  if (!tree || !*tree || (*tree)->trailer().restores == 0) return std::nullopt;
  return std::move(**tree);
}

bool isRestoreName(const std::string& name) {
  // The extension is what restoreFileName adds after "Restore " to an empty name: ".exe" on
  // Windows, nothing elsewhere. A match must hold at least one character between prefix and
  // extension.
  const std::string prefix = "Restore ", bare = restoreFileName("");
  const std::string_view extension = std::string_view(bare).substr(prefix.size());
  return name.size() > prefix.size() + extension.size() && name.starts_with(prefix) &&
         name.ends_with(extension);
}

}  // namespace

std::vector<RestoreFile> restoreFilesHere() {
  std::vector<RestoreFile> found;
  for (const std::string& name : platform::folderEntries(".")) {
    if (!isRestoreName(name) || platform::pathKind(name) != platform::PathKind::Other) continue;
    if (auto tree = restoreTreeOf(name)) found.push_back({name, std::move(*tree)});
  }
  return found;
}

}  // namespace installer
