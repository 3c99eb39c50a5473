#include "installer/originals.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/installed_name.h"
#include "common/path.h"
#include "common/payload/bytes_hash.h"
#include "common/quote.h"
#include "installer/game_file.h"
#include "installer/log/log.h"
#include "installer/restore_files.h"
#include "installer/restore_installer.h"
#include "installer/restore_tree.h"

namespace installer {
namespace {

// Executable for its owner and everyone who may run the game.
constexpr int kProgramMode = 0755;

bool isChecked(const PackedEntry& entry) {
  return entry.original != kOriginalUnrecorded && entry.action == kWrites;
}

bool recordsOriginals(const std::vector<PackedEntry>& table) {
  return std::any_of(table.begin(), table.end(), isChecked);
}

// What the game held at a file before the patch, any version of it, was installed.
struct Before {
  enum Kind { Missing, Known, Unknown } kind;
  std::uint64_t hash = 0;  // Known: the original's
  bool inEarlier = false;  // Known: the original lies in the earlier restore installer
};

// The game's file `found` as the restore installer `prior` (an earlier run's or version's, where
// one records the file) would leave it, where the file still holds what that one's patch wrote;
// a file that holds this patch's bytes without one is a copy of the patch, not an original.
Before beforeOf(const PackedEntry& entry, const PackedEntry* prior,
                const std::optional<GameFile>& found) {
  if (prior && found && found->hash == prior->originalHash) {
    if (prior->action == kWrites) return {Before::Known, prior->dataHash, true};
    return {prior->action == kRemoves ? Before::Missing : Before::Unknown};
  }
  if (!found) return {Before::Missing};
  if (found->hash == entry.dataHash) return {Before::Unknown};
  return {Before::Known, found->hash, false};
}

// What the edition the patch was made for has there, compared with what the game had before the
// patch; a file whose original is not known holds the patch's own bytes, which an earlier run or
// version installed.
std::optional<std::string> otherEdition(const PackedEntry& entry, const Before& before,
                                        const std::string& destination) {
  if (!isChecked(entry) || before.kind == Before::Unknown) return std::nullopt;
  if (entry.original == kOriginalMissing) {
    if (before.kind == Before::Missing) return std::nullopt;
    return destination + " is not in the edition it was made for.";
  }
  if (before.kind == Before::Missing) return destination + " is missing.";
  if (before.hash == entry.originalHash) return std::nullopt;
  return destination + " differs from the edition it was made for.";
}

// Whether `restore` would put the game's file `found`, the patch's `treePath`, back as the edition
// has it.
bool putsBackTheEditions(const RestoreFile& restore, const PackedEntry& entry,
                         const std::string& treePath, const GameFile& found) {
  auto theirs = restore.tree.readFile(treePath);
  if (!theirs || theirs->originalHash != found.hash) return false;
  if (entry.original == kOriginalMissing) return theirs->action == kRemoves;
  return theirs->action == kWrites && theirs->hash == entry.originalHash;
}

// Whether `restore` records that the game's file `found` holds its patch's bytes.
bool holdsItsPatch(const RestoreFile& restore, const std::string& treePath, const GameFile& found) {
  auto theirs = restore.tree.readFile(treePath);
  return theirs && theirs->original == kOriginalHash && theirs->originalHash == found.hash;
}

// What a player whose file is not the edition's does first: run the restore installer here that
// puts the edition's file back, or, where no restore installer here holds the file, put the
// game's own files back some other way. Nothing where the file is simply another edition's.
std::string whatToDoFirst(const PackedEntry& entry, const std::string& treePath,
                          const std::optional<GameFile>& found,
                          const std::vector<RestoreFile>& here) {
  if (!found) return "";
  bool held = false;
  for (const RestoreFile& restore : here) {
    if (putsBackTheEditions(restore, entry, treePath, *found)) {
      return " Run " + quoteText(restore.name) +
             " first, which puts back that file from before another patch, then this installer "
             "again.";
    }
    held = held || holdsItsPatch(restore, treePath, *found);
  }
  if (held) return "";
  return " If another version of this patch or another patch is installed, put the game's own "
         "files back first (with that patch's restore file, or by having the game's store check "
         "its files), then run this installer again.";
}

// The restore installers that say what the game held before: this patch's own from an earlier
// run, else an earlier version's, which the new one takes over.
struct Prior {
  const RestoreFile* own = nullptr;
  const RestoreFile* earlier = nullptr;
  const RestoreFile* used() const { return own ? own : earlier; }
};

// Of several, the one of the lowest name, whatever order the folder lists them in.
Prior priorAmong(const std::vector<RestoreFile>& here, const PayloadTrailer& trailer) {
  Prior prior;
  auto take = [](const RestoreFile*& chosen, const RestoreFile& restore) {
    if (!chosen || restore.name < chosen->name) chosen = &restore;
  };
  for (const RestoreFile& restore : here) {
    const PayloadTrailer& theirs = restore.tree.trailer();
    if (theirs.restores == trailer.checksum) {
      take(prior.own, restore);
    } else if (trailer.identity != 0 && theirs.identity == trailer.identity) {
      take(prior.earlier, restore);
    }
  }
  return prior;
}

// The patch's files in the install's order, joined with those an earlier version's restore
// installer records, each game file that one replaces read once: hashed for the edition check
// and, where a restore installer is written, copied into it, or the earlier restore installer's
// original copied instead.
class OriginalsWalk {
 public:
  OriginalsWalk(const PatchTree& patch, const Prior& prior, const std::vector<RestoreFile>& here,
                Staging& staging, RestoreInstaller* restore)
      : patch_(patch),
        table_(patch.table()),
        prior_(prior.used()),
        priorTable_(prior_ ? prior_->tree.table() : std::vector<PackedEntry>()),
        here_(here),
        staging_(staging),
        restore_(restore),
        sources_{std::vector<PlacedBytes>(table_.size()), std::vector<PlacedBytes>(table_.size())},
        destinations_(table_.size()),
        piece_(std::make_unique_for_overwrite<unsigned char[]>(kPieceSize)) {}
  ~OriginalsWalk() {
    if (priorFile_) platform::closeInput(*priorFile_);
  }
  OriginalsWalk(const OriginalsWalk&) = delete;
  OriginalsWalk& operator=(const OriginalsWalk&) = delete;

  // The whole tree, from "patch", whose children go into the game folder.
  Result<> all(const RestoreTree& tree) {
    tree_ = &tree;
    if (tree.table.empty()) return {};
    if (auto walked = folder(0, "./"); !walked) return walked;
    return checkFramesDecode();
  }

  // The game files whose originals the restore installer does not hold.
  const std::vector<std::string>& lost() const { return lost_; }

  // What the patch's frames coded against originals decode with.
  FrameSources takeSources() { return std::move(sources_); }

 private:
  Result<> folder(std::size_t index, const std::string& relDir);
  Result<> patchFile(std::size_t index, const std::string& relDir);
  Result<> earlierFile(std::size_t index, const std::string& relDir);
  Result<std::optional<GameFile>> readGame(const std::string& destination, bool copy,
                                           std::uint64_t unlessSize = UINT64_MAX);
  std::unexpected<Error> failedToRead(const std::string& destination, const Error& error);
  std::unexpected<Error> failedToReadPrior(const Error& error);
  Result<> record(std::size_t index, const Before& before, const std::string& destination,
                  std::optional<GameFile> copied);
  Result<> copyFromPrior(std::size_t index, const PackedEntry& prior,
                         const std::string& destination);
  Result<> writeToRestore(std::span<const unsigned char> bytes);
  void placeForFrame(const PackedEntry& entry, std::uint64_t mine, const Before& before,
                     const std::string& destination, const std::optional<GameFile>& found,
                     const PackedEntry* prior);
  Result<> checkFramesDecode();

  const PatchTree& patch_;
  std::vector<PackedEntry> table_;
  const RestoreFile* prior_;
  std::vector<PackedEntry> priorTable_;
  const std::vector<RestoreFile>& here_;
  Staging& staging_;
  RestoreInstaller* restore_;
  const RestoreTree* tree_ = nullptr;
  std::optional<platform::InputFile> priorFile_;
  std::vector<std::string> lost_;
  FrameSources sources_;
  std::vector<std::string> destinations_;  // of the files of frames coded against originals
  std::unique_ptr<unsigned char[]> piece_;
  bool writeFailed_ = false;  // and logged
  // Each piece of a game file read, between which an interruption may end the run.
  bool copying_ = false;
  const ByteSink eachPiece_ = [this](std::span<const unsigned char> bytes) {
    if (copying_ && !bytes.empty()) return writeToRestore(bytes);
    staging_.endIfInterrupted();
    return Result<>();
  };
};

Result<> OriginalsWalk::writeToRestore(std::span<const unsigned char> bytes) {
  staging_.endIfInterrupted();
  auto written = restore_->write(bytes);
  if (!written) {
    Log.Error(kInstallerSource, "Failed to write restore file:", written.error());
    writeFailed_ = true;
  }
  return written;
}

// Copied into the restore installer as it is read where `copy` holds, but for a file of
// `unlessSize` bytes. None when no file is there.
Result<std::optional<GameFile>> OriginalsWalk::readGame(const std::string& destination, bool copy,
                                                        std::uint64_t unlessSize) {
  copying_ = copy;
  auto found = readGameFile(destination, &eachPiece_, unlessSize);
  if (!found) return failedToRead(destination, found.error());
  return found;
}

// Logged as "Failed to read restore file: <error>".
std::unexpected<Error> OriginalsWalk::failedToReadPrior(const Error& error) {
  Log.Error(kInstallerSource, fail("Failed to read restore file: " + error.message()).error());
  return std::unexpected(error);
}

// Logged here, unless it is the restore installer's write that failed, which logged it.
std::unexpected<Error> OriginalsWalk::failedToRead(const std::string& destination,
                                                   const Error& error) {
  if (!writeFailed_) Log.Error(kInstallerSource, "Failed to read game file:", destination, error);
  return std::unexpected(error);
}

// The original of the earlier restore installer's entry `prior`, copied into the new one and
// checked against its hash as it is.
Result<> OriginalsWalk::copyFromPrior(std::size_t index, const PackedEntry& prior,
                                      const std::string& destination) {
  const std::string& name = prior_->name;
  if (!priorFile_) {
    auto opened = platform::openForReading(name, name);
    if (!opened) return failedToReadPrior(opened.error());
    priorFile_ = *opened;
  }
  const FileContents contents = prior_->tree.contentsOf(prior);
  BytesHash hash;
  for (std::uint64_t at = 0; at < contents.size;) {
    const std::span<unsigned char> piece(
        piece_.get(),
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, contents.size - at)));
    if (auto got = platform::readAt(*priorFile_, contents.offset + at, piece, name); !got)
      return failedToReadPrior(got.error());
    hash.add(piece.data(), piece.size());
    if (auto written = writeToRestore(piece); !written) return written;
    at += piece.size();
  }
  if (contents.compressed || hash.value() != contents.hash)
    return failedToReadPrior(
        fail("read " + name + ": the original of " + destination + " in it is damaged").error());
  restore_->restores(index, contents.size, contents.hash);
  return {};
}

// What the restore installer does with the file of node `index`: put back the original it holds,
// copied from the game (as it was read already, or read again now) or from the earlier restore
// installer; remove the patch's file where there was none; or keep it where the original is not
// known, but for a file that the edition does not have, which the patch added.
Result<> OriginalsWalk::record(std::size_t index, const Before& before,
                               const std::string& destination, std::optional<GameFile> copied) {
  const std::uint64_t mine = tree_->patch[index];
  if (before.kind == Before::Missing) return {};
  if (before.kind == Before::Unknown) {
    if (mine != kNoEntry && table_[mine].original == kOriginalMissing) return {};
    restore_->keeps(index);
    lost_.push_back(destination);
    return {};
  }
  if (before.inEarlier)
    return copyFromPrior(index, priorTable_[tree_->earlier[index]], destination);
  if (!copied) {
    auto again = readGame(destination, true);
    if (!again) return std::unexpected(again.error());
    copied = *again;
  }
  // Gone since it was looked at: there is nothing to put back.
  if (copied) restore_->restores(index, copied->size, copied->hash);
  return {};
}

// Where the frame of a file coded against its original finds it: in the earlier restore installer
// that keeps it, or in the game's file where that holds the edition's bytes (which may be the
// patch's too); and where the game holds the patch's bytes of a file of such a frame already.
void OriginalsWalk::placeForFrame(const PackedEntry& entry, std::uint64_t mine,
                                  const Before& before, const std::string& destination,
                                  const std::optional<GameFile>& found, const PackedEntry* prior) {
  destinations_[mine] = destination;
  if (before.kind == Before::Known && before.inEarlier) {
    const FileContents contents = prior_->tree.contentsOf(*prior);
    sources_.originals[mine] = {prior_->name, contents.offset, contents.size};
  } else if (found && entry.compressed == kAgainstOriginal && found->hash == entry.originalHash) {
    sources_.originals[mine] = {destination, 0, found->size};
  }
  if (found && found->hash == entry.dataHash)
    sources_.installed[mine] = {destination, 0, found->size};
}

// A frame whose files' originals are not all here, where the game does not hold all its files as
// the patch has them either, cannot be decoded.
Result<> OriginalsWalk::checkFramesDecode() {
  const std::optional<std::uint64_t> lacking = undecodableFile(patch_, sources_);
  if (!lacking) return {};
  const std::string text =
      destinations_[*lacking] +
      " holds the patch's bytes already, and this installer is made against the game's own file "
      "there. To install the patch again, put the game's own files back first (with the patch's "
      "restore file, or by having the game's store check its files), then run this installer "
      "again.";
  Log.Error(kInstallerSource, "This patch needs the game's own files:", text);
  return fail(text);
}

Result<> OriginalsWalk::patchFile(std::size_t index, const std::string& relDir) {
  const PackedEntry& entry = table_[tree_->patch[index]];
  if (!restore_ && !isChecked(entry)) return {};
  // A name that does not install is left for the install to report.
  const std::string name(tree_->nameOf(index));
  auto installed = installedName(name, relDir, platform::kPathStyle);
  if (!installed) return {};
  const std::string destination = joinPath(relDir, *installed, platform::kPathStyle);
  const std::string treePath = joinPath("patch/" + relDir, name, kTreePathStyle);
  const std::uint64_t theirs = tree_->earlier[index];
  const PackedEntry* prior = theirs != kNoEntry ? &priorTable_[theirs] : nullptr;
  // Copied as it is read where its size shows that it is not the patch's and no earlier restore
  // installer holds its original; else looked at first, and read again where it is kept.
  const bool copyNow = restore_ && !prior;
  auto found = readGame(destination, copyNow, entry.dataSize);
  if (!found) return std::unexpected(found.error());
  const Before before = beforeOf(entry, prior, *found);
  if (auto other = otherEdition(entry, before, destination)) {
    const std::string text = *other + whatToDoFirst(entry, treePath, *found, here_);
    Log.Error(kInstallerSource, "This patch is for another edition of the game:", text);
    return fail(text);
  }
  if (patch_.contentsOf(entry).referenced)
    placeForFrame(entry, tree_->patch[index], before, destination, *found, prior);
  if (!restore_) return {};
  const bool copied = copyNow && *found && (*found)->size != entry.dataSize;
  return record(index, before, destination, copied ? *found : std::nullopt);
}

Result<> OriginalsWalk::earlierFile(std::size_t index, const std::string& relDir) {
  if (!restore_) return {};
  const PackedEntry& prior = priorTable_[tree_->earlier[index]];
  const std::string name(tree_->nameOf(index));
  auto installed = installedName(name, relDir, platform::kPathStyle);
  const std::string destination =
      installed ? joinPath(relDir, *installed, platform::kPathStyle) : name;
  if (prior.action == kKeeps) {
    restore_->keeps(index);
    lost_.push_back(destination);
  }
  if (prior.action != kWrites) return {};
  return copyFromPrior(index, prior, destination);
}

// In the install's order: depth-first, each folder's children in table order.
Result<> OriginalsWalk::folder(std::size_t index, const std::string& relDir) {
  const PackedEntry& folder = tree_->table[index];
  for (std::size_t i = folder.firstChild; i < folder.firstChild + folder.childCount; ++i) {
    const bool mine = tree_->patch[i] != kNoEntry;
    const std::uint64_t theirs = tree_->earlier[i];
    Result<> walked;
    if (!tree_->table[i].isDir) {
      walked = mine ? patchFile(i, relDir) : earlierFile(i, relDir);
    } else {
      const std::string path = joinPath(relDir, tree_->nameOf(i), kTreePathStyle);
      const bool earlierMadeIt = theirs != kNoEntry && priorTable_[theirs].action == kRemoves;
      if (restore_ &&
          (earlierMadeIt || (mine && platform::pathKind(path) != platform::PathKind::Directory)))
        restore_->removesFolder(i);
      walked = this->folder(i, path);
    }
    if (!walked) return walked;
  }
  return {};
}

// Where the restore installer goes: the first "Restore <patch name>" that is free or the earlier
// version's, which it takes over. One of another patch holds the game's files from before that
// one, and is never replaced.
Result<std::string> restorePlace(const PatchTree& patch, const RestoreFile* earlier) {
  constexpr int kCopies = 100;
  for (int copy = 1; copy <= kCopies; ++copy) {
    std::string name = restoreFileName(patch.patchName(), copy);
    if (platform::pathKind(name) == platform::PathKind::Missing) return name;
    if (earlier && earlier->name == name) return name;
  }
  const Error error = fail(std::to_string(kCopies) + " restore files of other patches named " +
                           quoteText(restoreFileName(patch.patchName())) + " are already here")
                          .error();
  Log.Error(kInstallerSource, "Failed to write restore file:", error);
  return std::unexpected(error);
}

// The restore installer, begun in a temporary file that `staging` puts in place first.
Result<RestoreInstaller> beginRestore(const PatchTree& patch, Staging& staging,
                                      const std::string& name, const FileReader& ownFile,
                                      const RestoreTree& tree) {
  auto file = staging.create(name, kProgramMode);
  if (!file) {
    Log.Error(kInstallerSource, "Failed to write restore file:", file.error().error);
    return std::unexpected(file.error().error);
  }
  auto restore = RestoreInstaller::begin(*file, name, patch, ownFile, tree);
  if (!restore) Log.Error(kInstallerSource, "Failed to write restore file:", restore.error());
  return restore;
}

// Where the restore installer is, and what it does not put back.
std::string howToUndo(const std::string& name, const std::vector<std::string>& lost) {
  std::string text = "To undo the patch, run " + quoteText(name) +
                     " in the game folder: it puts back the game's files from before the patch";
  if (lost.empty()) return text + ".";
  text += ", but for " + lost.front();
  if (lost.size() == 1)
    return text +
           ": the game held the patch's bytes there already, so its original is not here "
           "to keep.";
  const std::size_t more = lost.size() - 1;
  return text + " and " + std::to_string(more) + (more == 1 ? " more file" : " more files") +
         ": the game held the patch's bytes there already, so their originals are not here to "
         "keep.";
}

}  // namespace

Result<InstallNotes> readOriginals(const PatchTree& patch, Staging& staging,
                                   const FileReader& ownFile) {
  const bool undo = patch.trailer().writesRestore != 0;
  if (!undo && !recordsOriginals(patch.table())) return InstallNotes{};
  const std::vector<RestoreFile> here = restoreFilesHere();
  const Prior prior = priorAmong(here, patch.trailer());
  const RestoreTree tree = restoreTree(patch, prior.used() ? &prior.used()->tree : nullptr);
  InstallNotes notes;
  std::optional<RestoreInstaller> restore;
  if (undo && !prior.own) {
    auto place = restorePlace(patch, prior.earlier);
    if (!place) return std::unexpected(place.error());
    auto begun = beginRestore(patch, staging, *place, ownFile, tree);
    if (!begun) return std::unexpected(begun.error());
    restore.emplace(std::move(*begun));
    notes.restore = *place;
  }
  OriginalsWalk walk(patch, prior, here, staging, restore ? &*restore : nullptr);
  if (auto walked = walk.all(tree); !walked) return std::unexpected(walked.error());
  notes.sources = walk.takeSources();
  if (!undo) return notes;
  if (prior.own) {
    notes.records.push_back("Kept " + quoteText(prior.own->name) +
                            " from the first install: it puts back the game's files from before "
                            "the patch.");
    return notes;
  }
  if (auto finished = restore->finish(); !finished) {
    Log.Error(kInstallerSource, "Failed to write restore file:", finished.error());
    return std::unexpected(finished.error());
  }
  notes.records.push_back(howToUndo(notes.restore, walk.lost()));
  if (prior.earlier) {
    if (prior.earlier->name != notes.restore) notes.replaced = prior.earlier->name;
    notes.records.push_back("It replaces the earlier version's " + quoteText(prior.earlier->name) +
                            ", and also puts back what that version changed.");
  }
  return notes;
}

void finishInstall(const InstallNotes& notes) {
  if (!notes.replaced.empty()) platform::removeFile(notes.replaced);
  for (const std::string& record : notes.records) Log.Info(kInstallerSource, record);
  if (!notes.replaced.empty() && platform::pathKind(notes.replaced) != platform::PathKind::Missing)
    Log.Info(kInstallerSource, quoteText(notes.replaced) + " could not be removed: delete it, as " +
                                   quoteText(notes.restore) + " puts back all it would.");
}

}  // namespace installer
