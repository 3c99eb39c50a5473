#include "installer/staging.h"

#include <algorithm>
#include <map>

#include "common/path.h"
#include "common/payload/bytes_hash.h"
#include "common/run_files.h"
#include "installer/folders.h"

namespace installer {
namespace {

std::string nameOf(const std::string& path) {
  size_t last = path.find_last_of(platform::kPathStyle.separators);
  return last == std::string::npos ? path : path.substr(last + 1);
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

void Staging::begin() {
  run_ = platform::randomNumber();
  platform::deferInterruptions();
  for (const std::string& entry : platform::folderEntries(".")) {
    if (isRunMarkerName(entry)) (void)platform::runMarkerIsLive(entry);  // removes a dead one
  }
  // A game folder that refuses new names leaves the run unmarked: its temporary files in the
  // folders below that take them are then not kept from another run's clean-up.
  if (auto marker = platform::createRunMarker(runMarkerName(run_))) marker_ = *marker;
}

std::string Staging::temporaryPathFor(const std::string& destination) {
  const unsigned long long tag = static_cast<unsigned long long>(run_) << 32 | made_++;
  return joinPath(parentPath(destination, platform::kPathStyle),
                  temporaryName(nameOf(destination), tag), platform::kPathStyle);
}

// What a run cut short by a power cut or SIGKILL left beside the destination: a temporary file
// whose run holds its marker no longer.
void Staging::removeStaleTemporaries(const std::string& destination) {
  const std::string folder = parentPath(destination, platform::kPathStyle);
  const std::string name = nameOf(destination);
  for (const std::string& entry : possibleTemporaries(folder)) {
    const std::optional<unsigned long long> tag = temporaryTagOf(entry, name);
    if (!tag) continue;
    const std::uint32_t run = runOfTag(*tag);
    if (run == run_ || platform::runMarkerIsLive(runMarkerName(run))) continue;
    platform::removeFile(joinPath(folder, entry, platform::kPathStyle));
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
  auto folder = createDirectories(parentPath(destination, platform::kPathStyle), folders_);
  if (!folder) return failed(StagingFailure::Kind::Folder, folder.error());
  // Rename alone would also replace a file that cannot be written (a read-only one, a running
  // program), so the destination is tried for writing first.
  auto attributes = platform::writableAttributes(destination);
  if (!attributes) return failed(StagingFailure::Kind::Write, attributes.error());
  removeStaleTemporaries(destination);
  const std::string temporary = temporaryPathFor(destination);
  auto file = platform::createNewFile(temporary, *attributes, destination);
  // A folder that refuses new names (a 0555 one, or another user's file in a sticky folder) may
  // still let an existing file be written in place; only that file then loses the whole-or-
  // nothing write.
  const bool inPlace = !file && file.error().folderRefused && attributes->exists;
  if (!file && !inPlace) return failed(StagingFailure::Kind::Write, file.error().error);
  staged_.push_back({inPlace ? "" : temporary, destination, stored, contents, attributes->exists});
  std::optional<platform::OpenFile> into;
  if (file) into = *file;
  auto hash = copy(contents, into, destination);
  if (into) {
    auto closed = platform::closeFile(*into, destination);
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
  staged_.push_back({temporary, destination, destination, {}, false});
  return *file;
}

// The contents were checked when the file was added; they are read again from the same file.
Result<> Staging::writeInPlace(const Staged& file) {
  auto opened = platform::openInPlace(file.destination);
  if (!opened) return std::unexpected(opened.error());
  auto copied = copy(file.contents, *opened, file.destination);
  auto closed = platform::closeFile(*opened, file.destination);
  if (!copied) return std::unexpected(copied.error().error);
  return closed;
}

Result<> Staging::putInPlace(const Staged& file) {
  if (file.temporary.empty()) return writeInPlace(file);
  auto renamed = platform::renameOver(file.temporary, file.destination);
  if (renamed) return {};
  if (!renamed.error().folderRefused || !file.replacesFile)
    return std::unexpected(renamed.error().error);
  platform::removeFile(file.temporary);
  return writeInPlace(file);
}

std::expected<void, CommitFailure> Staging::commit() {
  committing_ = true;
  for (size_t i = 0; i < staged_.size(); ++i) {
    if (auto placed = putInPlace(staged_[i]); !placed) {
      for (size_t left = i; left < staged_.size(); ++left) {
        if (!staged_[left].temporary.empty()) platform::removeFile(staged_[left].temporary);
      }
      finish();
      return std::unexpected(CommitFailure{staged_[i].stored, placed.error()});
    }
  }
  finish();
  return {};
}

void Staging::abandon() {
  for (const Staged& file : staged_) {
    if (!file.temporary.empty()) platform::removeFile(file.temporary);
  }
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
    platform::removeFolder(*folder);
  }
  finish();
}

void Staging::finish() {
  staged_.clear();
  folders_.clear();
  if (marker_) platform::removeRunMarker(*marker_, runMarkerName(run_));
  marker_.reset();
  committing_ = false;
  platform::allowInterruptions();
}

}  // namespace installer
