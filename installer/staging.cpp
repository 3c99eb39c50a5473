#include "installer/staging.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>
#include <thread>

#include "common/path.h"
#include "common/payload/bytes_hash.h"
#include "common/run_files.h"
#include "installer/folders.h"

namespace installer {
namespace {

// How often a run that waits for another looks whether the game folder is free.
constexpr std::chrono::milliseconds kLockPoll{100};

// What a run notes in its marker, each a kind and a path ending with a NUL (which no path holds):
// a folder it made, and a folder it writes temporary files into.
constexpr char kMadeFolder = 'M', kWritesInto = 'W';

std::string nameOf(const std::string& path) {
  size_t last = path.find_last_of(platform::kPathStyle.separators);
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string pathIn(const std::string& folder, const std::string& name) {
  return joinPath(folder, name, platform::kPathStyle);
}

// The names in `folder` that may be temporary files, listed once per run: listing the folder
// again for each of its files would cost time in proportion to the square of its size. Stale
// ones cannot appear later, and one that appears meanwhile is another run's.
const std::vector<std::string>& possibleTemporaries(const std::string& folder) {
  static std::map<std::string, std::vector<std::string>> listed;
  auto [names, added] = listed.try_emplace(folder);
  if (added) {
    for (std::string& entry : platform::folderEntries(folder)) {
      if (entry.starts_with('.') && entry.ends_with(".tmp")) names->second.push_back(entry);
    }
  }
  return names->second;
}

std::unexpected<StagingFailure> failed(StagingFailure::Kind kind, Error error) {
  return std::unexpected(StagingFailure{kind, std::move(error)});
}

std::unexpected<StagingFailure> failedToRead(const ContentsFailure& failure) {
  return failed(failure.damaged ? StagingFailure::Kind::Damaged : StagingFailure::Kind::Read,
                failure.error);
}

}  // namespace

void Staging::begin(const std::function<void()>& onWait) {
  run_ = platform::randomNumber();
  platform::deferInterruptions();
  holdGameFolder(onWait);
  for (const std::string& entry : platform::folderEntries(".")) {
    const std::optional<std::uint32_t> run = runOfMarker(entry);
    if (!run) continue;
    if (auto marker = platform::readDeadRunMarker(entry)) cleanUpAfter(*run, *marker);
  }
  // A game folder that refuses new names leaves the run unmarked: its temporary files in the
  // folders below that take them are then not kept from another run's clean-up.
  if (auto marker = platform::createRunMarker(runMarkerName(run_))) marker_ = *marker;
}

// Two runs at once would each take the other's half-written files for the game's: the second
// would find no restore installer yet, and then read as originals the files the first renames
// into place. A folder where no lock can be made (one that refuses new names) is worked in
// without it.
void Staging::holdGameFolder(const std::function<void()>& onWait) {
  for (bool told = false;; told = true) {
    auto held = platform::holdRunLock(std::string(kRunLockName));
    if (!held) return;
    if (*held) {
      lock_ = **held;
      return;
    }
    if (!told && onWait) onWait();
    endIfInterrupted();
    std::this_thread::sleep_for(kLockPoll);
  }
}

// The temporary files of a run that was cut short, in the folders it noted, and then the folders
// it made, the innermost first, where nothing else is in them.
void Staging::cleanUpAfter(std::uint32_t run, const std::string& marker) {
  std::vector<std::string> made;
  for (size_t start = 0, end; (end = marker.find('\0', start)) != std::string::npos;
       start = end + 1) {
    const std::string_view note(marker.data() + start, end - start);
    if (note.empty()) continue;
    const std::string folder(note.substr(1));
    if (note.front() == kMadeFolder) made.push_back(folder);
    if (note.front() != kWritesInto) continue;
    for (const std::string& entry : platform::folderEntries(folder)) {
      const std::optional<unsigned long long> tag = temporaryTag(entry);
      if (tag && runOfTag(*tag) == run) platform::removeFile(pathIn(folder, entry));
    }
  }
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
    platform::removeFolder(*folder);
}

// Best effort: a note that cannot be written leaves the clean-up to the name of each file.
void Staging::note(char kind, const std::string& path) {
  if (!marker_) return;
  std::string text = kind + path;
  text.push_back('\0');
  (void)platform::writeFile(*marker_,
                            {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                            runMarkerName(run_));
}

// Noted before the file is made: a run cut short just after leaves nothing the next one misses.
std::string Staging::temporaryPathFor(const std::string& destination) {
  const std::string folder = parentPath(destination, platform::kPathStyle);
  if (folder != notedFolder_) {
    note(kWritesInto, folder);
    notedFolder_ = folder;
  }
  const unsigned long long tag = static_cast<unsigned long long>(run_) << 32 | made_++;
  return pathIn(folder, temporaryName(nameOf(destination), tag));
}

// What a run cut short by a power cut or SIGKILL left beside the destination that its marker no
// longer tells of: a temporary file whose run holds its marker no longer.
void Staging::removeStaleTemporaries(const std::string& destination) {
  const std::string folder = parentPath(destination, platform::kPathStyle);
  const std::string name = nameOf(destination);
  for (const std::string& entry : possibleTemporaries(folder)) {
    const std::optional<unsigned long long> tag = temporaryTagOf(entry, name);
    if (!tag) continue;
    const std::uint32_t run = runOfTag(*tag);
    if (run == run_ || platform::runMarkerIsLive(runMarkerName(run))) continue;
    platform::removeFile(pathIn(folder, entry));
  }
}

void Staging::endIfInterrupted() {
  if (committing_ || !platform::interruptionPending()) return;
  abandon();
  platform::endInterrupted();
}

// Reads the contents piece by piece, into `into` where given, and returns their hash.
std::expected<std::uint64_t, StagingFailure> Staging::copy(const FileContents& contents,
                                                           std::optional<platform::OpenFile> into,
                                                           const std::string& shownAs) {
  if (auto started = contents_.start(contents); !started) return failedToRead(started.error());
  BytesHash hash;
  for (;;) {
    endIfInterrupted();
    auto piece = contents_.next();
    if (!piece) return failedToRead(piece.error());
    if (piece->empty()) return hash.value();
    hash.add(piece->data(), piece->size());
    if (into) {
      if (auto written = platform::writeFile(*into, *piece, shownAs); !written)
        return failed(StagingFailure::Kind::Write, written.error());
    }
    if (observer_) observer_(piece->size());
  }
}

std::expected<void, StagingFailure> Staging::add(const std::string& destination,
                                                 const std::string& stored,
                                                 const FileContents& contents) {
  endIfInterrupted();
  // Noted before it is made: a run cut short in between leaves nothing the next one misses.
  auto folder = createDirectories(parentPath(destination, platform::kPathStyle), folders_,
                                  [&](const std::string& made) { note(kMadeFolder, made); });
  if (!folder) return failed(StagingFailure::Kind::Folder, folder.error());
  // Rename alone would also replace a file that must not be (a running program, one another
  // program holds open), so the destination is looked at first.
  auto attributes = platform::writableAttributes(destination);
  if (!attributes) return failed(StagingFailure::Kind::Write, attributes.error());
  removeStaleTemporaries(destination);
  const std::string temporary = temporaryPathFor(destination);
  auto file = platform::createNewFile(temporary, *attributes, destination);
  // A folder that refuses new names (a 0555 one, or another user's file in a sticky folder) may
  // still let an existing file be written in place; only that file then loses the whole-or-
  // nothing write. Its room on the disk is taken now, before any file is changed.
  const bool inPlace = !file && file.error().folderRefused && attributes->exists;
  if (!file && !inPlace) return failed(StagingFailure::Kind::Write, file.error().error);
  // Written in place, the file would be decoded once more after the game's files that its frame
  // is coded against were replaced.
  if (inPlace && contents.referenced)
    return failed(StagingFailure::Kind::Write,
                  Error("its folder takes no new files, and this installer writes it only beside "
                        "the game's own, which it is made against"));
  Staged staged{inPlace ? "" : temporary, destination, stored, contents, *attributes, {}};
  if (inPlace) {
    auto opened = platform::openInPlace(destination, *attributes, contents.size);
    if (!opened) return failed(StagingFailure::Kind::Write, opened.error());
    staged.inPlace = *opened;
  } else {
    writing_ = *file;
  }
  staged_.push_back(std::move(staged));
  auto hash = copy(contents, writing_, destination);
  if (writing_) {
    auto closed = platform::closeToFlush(*writing_, destination);
    writing_.reset();
    if (hash && !closed) return failed(StagingFailure::Kind::Write, closed.error());
  }
  if (!hash) return std::unexpected(hash.error());
  if (*hash != contents.hash) {
    return failed(StagingFailure::Kind::Damaged, Error("the contents differ from their hash"));
  }
  return {};
}

std::expected<platform::OpenFile, StagingFailure> Staging::create(const std::string& destination,
                                                                  int mode) {
  endIfInterrupted();
  auto attributes = platform::writableAttributes(destination);
  if (!attributes) return failed(StagingFailure::Kind::Write, attributes.error());
  removeStaleTemporaries(destination);
  const std::string temporary = temporaryPathFor(destination);
  platform::FileAttributes kept = *attributes;
  kept.mode = mode;
  auto file = platform::createNewFile(temporary, kept, destination);
  if (!file) return failed(StagingFailure::Kind::Write, file.error().error);
  // Not written in place where the rename is refused: its contents are not the installer's.
  staged_.push_back({temporary, destination, destination, {}, {}, {}});
  return *file;
}

// The contents were checked when the file was added; they are read again from the same file.
Result<> Staging::writeInPlace(const Staged& file, platform::OpenFile into) {
  auto copied = copy(file.contents, into, file.destination);
  auto closed = platform::closeInPlace(into, copied.has_value(), file.destination);
  if (!copied) return std::unexpected(copied.error().error);
  return closed;
}

// Where the folder refuses the rename (another user's file in a sticky folder), the temporary
// file goes, which gives back as much room as writing the file in place takes.
Result<> Staging::putInPlace(Staged& file) {
  if (file.inPlace) {
    const platform::OpenFile into = *file.inPlace;
    file.inPlace.reset();
    return writeInPlace(file, into);
  }
  auto renamed = platform::renameOver(file.temporary, file.destination, file.replaced);
  if (renamed) return {};
  if (!renamed.error().folderRefused || !file.replaced.exists)
    return std::unexpected(renamed.error().error);
  platform::removeFile(file.temporary);
  file.temporary.clear();
  auto opened = platform::openInPlace(file.destination, file.replaced, file.contents.size);
  if (!opened) return std::unexpected(opened.error());
  return writeInPlace(file, *opened);
}

// So that no rename reaches the disk before the contents it puts in place.
std::expected<void, CommitFailure> Staging::flush() {
  std::vector<std::string> temporaries;
  std::vector<const Staged*> files;
  for (const Staged& file : staged_) {
    if (file.temporary.empty()) continue;
    temporaries.push_back(file.temporary);
    files.push_back(&file);
  }
  auto flushed = platform::flushFiles(temporaries);
  if (flushed) return {};
  return std::unexpected(
      CommitFailure{files[flushed.error().index]->stored, flushed.error().error});
}

std::expected<void, CommitFailure> Staging::commit() {
  contents_.stop();
  if (auto flushed = flush(); !flushed) {
    removeFrom(0);
    return flushed;
  }
  endIfInterrupted();
  committing_ = true;
  for (size_t i = 0; i < staged_.size(); ++i) {
    if (auto placed = putInPlace(staged_[i]); !placed) {
      CommitFailure failure{staged_[i].stored, placed.error()};
      removeFrom(i);
      return std::unexpected(failure);
    }
  }
  finish();
  return {};
}

// The files from `first` on, which are not in place: their temporary files, and the folders
// made for them where those are empty.
void Staging::removeFrom(size_t first) {
  if (writing_) (void)platform::closeFile(*writing_, "");
  writing_.reset();
  for (size_t i = first; i < staged_.size(); ++i) {
    Staged& file = staged_[i];
    if (file.inPlace) (void)platform::closeInPlace(*file.inPlace, false, file.destination);
    if (!file.temporary.empty()) platform::removeFile(file.temporary);
  }
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    platform::removeFolder(*folder);
  }
  finish();
}

void Staging::abandon() {
  removeFrom(0);
  end();
}

void Staging::finish() {
  contents_.stop();
  staged_.clear();
  folders_.clear();
}

void Staging::end() {
  if (marker_) platform::removeRunMarker(*marker_, runMarkerName(run_));
  marker_.reset();
  if (lock_) platform::removeRunMarker(*lock_, std::string(kRunLockName));
  lock_.reset();
  committing_ = false;
  platform::allowInterruptions();
}

}  // namespace installer
