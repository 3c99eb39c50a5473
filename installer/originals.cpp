#include "installer/originals.h"

#include <algorithm>
#include <memory>

#include "common/installed_name.h"
#include "common/path.h"
#include "common/payload/appended_tree.h"
#include "common/payload/bytes_hash.h"
#include "common/quote.h"
#include "installer/log/log.h"
#include "installer/restore_installer.h"

namespace installer {
namespace {

// Executable for its owner and everyone who may run the game.
constexpr int kProgramMode = 0755;

// A removal's record is what it removes, checked once the originals are back.
bool isChecked(const PackedEntry& entry) {
  return entry.original != kOriginalUnrecorded && !entry.removes;
}

bool recordsOriginals(const std::vector<PackedEntry>& table) {
  return std::any_of(table.begin(), table.end(), isChecked);
}

// Whether `name` is a restore installer of the installer whose checksum is `checksum`: it holds
// the files from before that installer's first run, which a later run must not replace with
// patched ones.
bool isRestoreOf(const std::string& name, std::uint64_t checksum) {
  if (platform::pathKind(name) != platform::PathKind::Other) return false;
  auto file = platform::openForReading(name, name);
  if (!file) return false;
  const FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return platform::readAt(*file, offset, into, name);
  };
  auto tree = appendedTree(file->size, read);
  platform::closeInput(*file);
  return tree && *tree && (*tree)->trailer().restores == checksum;
}

// A game file as it is before the install, read whole.
struct Found {
  std::uint64_t hash, size;
};

// The patch's files in the install's order, each game file that one replaces read once: hashed
// for the edition check and, where a restore installer is written, copied into it.
class OriginalsWalk {
 public:
  OriginalsWalk(const PatchTree& patch, Staging& staging, RestoreInstaller* restore)
      : table_(patch.table()),
        names_(patch.names()),
        staging_(staging),
        restore_(restore),
        piece_(std::make_unique_for_overwrite<unsigned char[]>(kPieceSize)) {}

  // The whole tree, from "patch", whose children go into the game folder.
  Result<> all() { return table_.empty() ? Result<>() : folder(table_.front(), "./"); }

 private:
  Result<> folder(const PackedEntry& folder, const std::string& relDir);
  std::string_view nameOf(const PackedEntry& entry) const {
    return names_.substr(entry.nameOffset, entry.nameSize);
  }
  Result<> file(std::uint64_t index, const std::string& relDir);
  // None when no file is there.
  Result<std::optional<Found>> read(const std::string& destination);
  Result<> copy(platform::InputFile file, const std::string& destination, BytesHash& hash);

  std::vector<PackedEntry> table_;
  std::string_view names_;
  Staging& staging_;
  RestoreInstaller* restore_;
  std::unique_ptr<unsigned char[]> piece_;
};

Result<> OriginalsWalk::copy(platform::InputFile file, const std::string& destination,
                             BytesHash& hash) {
  for (std::uint64_t at = 0; at < file.size;) {
    staging_.endIfInterrupted();
    const std::span<unsigned char> piece(
        piece_.get(),
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, file.size - at)));
    if (auto got = platform::readAt(file, at, piece, destination); !got) {
      Log.Error(kInstallerSource, "Failed to read game file:", destination, got.error());
      return got;
    }
    hash.add(piece.data(), piece.size());
    if (restore_) {
      if (auto written = restore_->write(piece); !written) {
        Log.Error(kInstallerSource, "Failed to write restore file:", written.error());
        return written;
      }
    }
    at += piece.size();
  }
  return {};
}

Result<std::optional<Found>> OriginalsWalk::read(const std::string& destination) {
  if (platform::pathKind(destination) != platform::PathKind::Other) return std::nullopt;
  auto file = platform::openForReading(destination, destination);
  if (!file) {
    Log.Error(kInstallerSource, "Failed to read game file:", destination, file.error());
    return std::unexpected(file.error());
  }
  BytesHash hash;
  auto copied = copy(*file, destination, hash);
  platform::closeInput(*file);
  if (!copied) return std::unexpected(copied.error());
  return Found{hash.value(), file->size};
}

// What the edition the patch was made for has there, compared with what the game has; a file
// that holds the patch's own bytes is one an earlier run installed.
std::optional<std::string> otherEdition(const PackedEntry& entry, const std::optional<Found>& found,
                                        const std::string& destination) {
  if (!isChecked(entry) || (found && found->hash == entry.dataHash)) return std::nullopt;
  if (entry.original == kOriginalMissing) {
    if (!found) return std::nullopt;
    return destination + " is not in the edition it was made for.";
  }
  if (!found) return destination + " is missing.";
  if (found->hash == entry.originalHash) return std::nullopt;
  return destination + " differs from the edition it was made for.";
}

Result<> OriginalsWalk::file(std::uint64_t index, const std::string& relDir) {
  const PackedEntry& entry = table_[index];
  if (!restore_ && !isChecked(entry)) return {};
  // A name that does not install is left for the install to report.
  auto installed = installedName(std::string(nameOf(entry)), relDir, platform::kPathStyle);
  if (!installed) return {};
  const std::string destination = joinPath(relDir, *installed, platform::kPathStyle);
  auto found = read(destination);
  if (!found) return std::unexpected(found.error());
  if (auto other = otherEdition(entry, *found, destination)) {
    Log.Error(kInstallerSource, "This patch is for another edition of the game:", *other);
    return fail(*other);
  }
  if (restore_ && *found) restore_->restores(index, (*found)->size, (*found)->hash);
  return {};
}

// In the install's order: depth-first, each folder's children in table order.
Result<> OriginalsWalk::folder(const PackedEntry& folder, const std::string& relDir) {
  for (std::uint64_t i = folder.firstChild; i < folder.firstChild + folder.childCount; ++i) {
    const PackedEntry& entry = table_[i];
    if (!entry.isDir) {
      if (auto checked = file(i, relDir); !checked) return checked;
      continue;
    }
    const std::string path = joinPath(relDir, nameOf(entry), kTreePathStyle);
    if (restore_ && platform::pathKind(path) != platform::PathKind::Directory)
      restore_->removesFolder(i);
    if (auto walked = this->folder(entry, path); !walked) return walked;
  }
  return {};
}

struct RestorePlace {
  std::string name;
  bool kept = false;  // the file there already restores this patch
};

// Where the restore installer goes: the first "Restore <patch name>" that is free or already
// this patch's own. One that restores another patch (an earlier version of this one, say) holds
// the game's files from before that one, and is never replaced.
Result<RestorePlace> restorePlace(const PatchTree& patch) {
  constexpr int kCopies = 100;
  for (int copy = 1; copy <= kCopies; ++copy) {
    std::string name = restoreFileName(patch.patchName(), copy);
    if (platform::pathKind(name) == platform::PathKind::Missing) return RestorePlace{name, false};
    if (isRestoreOf(name, patch.trailer().checksum)) return RestorePlace{name, true};
  }
  const Error error = fail(std::to_string(kCopies) + " restore files of other patches named " +
                           quoteText(restoreFileName(patch.patchName())) + " are already here")
                          .error();
  Log.Error(kInstallerSource, "Failed to write restore file:", error);
  return std::unexpected(error);
}

// The restore installer, begun in a temporary file that `staging` puts in place first.
Result<RestoreInstaller> beginRestore(const PatchTree& patch, Staging& staging,
                                      const std::string& name, const FileReader& ownFile) {
  auto file = staging.create(name, kProgramMode);
  if (!file) {
    Log.Error(kInstallerSource, "Failed to write restore file:", file.error().error);
    return std::unexpected(file.error().error);
  }
  auto restore = RestoreInstaller::begin(*file, name, patch, ownFile);
  if (!restore) Log.Error(kInstallerSource, "Failed to write restore file:", restore.error());
  return restore;
}

}  // namespace

Result<std::optional<std::string>> readOriginals(const PatchTree& patch, Staging& staging,
                                                 const FileReader& ownFile) {
  const bool undo = patch.trailer().writesRestore != 0;
  if (!undo && !recordsOriginals(patch.table())) return std::nullopt;
  RestorePlace place;
  if (undo) {
    auto found = restorePlace(patch);
    if (!found) return std::unexpected(found.error());
    place = *found;
  }
  const std::string& name = place.name;
  const bool kept = place.kept;
  std::optional<RestoreInstaller> restore;
  if (undo && !kept) {
    auto begun = beginRestore(patch, staging, name, ownFile);
    if (!begun) return std::unexpected(begun.error());
    restore.emplace(std::move(*begun));
  }
  OriginalsWalk walk(patch, staging, restore ? &*restore : nullptr);
  if (auto walked = walk.all(); !walked) return std::unexpected(walked.error());
  if (!undo) return std::nullopt;
  if (kept) {
    return "Kept " + quoteText(name) +
           " from the first install: it puts back the game's files from before the patch.";
  }
  if (auto finished = restore->finish(); !finished) {
    Log.Error(kInstallerSource, "Failed to write restore file:", finished.error());
    return std::unexpected(finished.error());
  }
  return "To undo the patch, run " + quoteText(name) +
         " in the game folder: it puts back the game's files from before the patch.";
}

}  // namespace installer
