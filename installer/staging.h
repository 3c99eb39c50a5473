#pragma once

// Writing the whole patch beside the game before any of it is put in place: each file goes into
// a hidden temporary file beside its destination, and only once every one is complete and
// checked are they renamed over the game's files, in the same order. A failure or an
// interruption before that leaves every game file as it was.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/payload/contents_ahead.h"
#include "common/payload/contents_reader.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"

namespace installer {

// A failed add: the destination's folder could not be made, the destination could not be
// written, the installer's own file could not be read, or the contents differ from their hash
// (a damaged installer).
struct StagingFailure {
  enum class Kind { Folder, Write, Read, Damaged };
  Kind kind;
  Error error;
};

// A failed commit, and the stored name of the file that met it.
struct CommitFailure {
  std::string stored;
  Error error;
};

// Told the size of each piece of the contents as it is read and written (or only checked, for a
// file that commit writes in place): add reads each file once, so that its pieces add up to the
// files' sizes; commit reads those it writes in place once more.
using PieceObserver = std::function<void(std::uint64_t bytes)>;

class Staging {
 public:
  // The contents are read through `contents`, from the installer's own file; `observer`, where
  // given, follows them.
  explicit Staging(ContentsReader contents, PieceObserver observer = {})
      : contents_(std::move(contents)), observer_(std::move(observer)) {}

  // Marks the run as live for other installers in the same folder, removes the marks of runs
  // that were cut short, and makes interruptions wait for the next step between two pieces of
  // the work: from here on an interruption removes every temporary file and then ends the
  // process as it would have.
  void begin();

  // Makes the destination's folder and those on its way, then writes `contents` into a new
  // temporary file beside `destination` and checks them against their hash as they are read. An
  // existing destination must be writable; what its replacement keeps of it is taken now. Temporary
  // files of that name that a run cut short left are removed first. Where the folder refuses the
  // temporary file but the destination opens for writing, the contents are checked now and written
  // in place by commit. Errors name the destination and the failing step ("open", "chmod", "write",
  // "close").
  [[nodiscard]] std::expected<void, StagingFailure> add(const std::string& destination,
                                                        const std::string& stored,
                                                        const FileContents& contents);

  // Makes a new temporary file for `destination`, for the caller to write and close: commit puts
  // it in place with the others, in the order added, and abandon removes it. It gets `mode`, and
  // the owner of a file it replaces. Errors are add's.
  [[nodiscard]] std::expected<platform::OpenFile, StagingFailure> create(
      const std::string& destination, int mode);

  // Between two pieces of the caller's own work: once an interruption came, removes every
  // temporary file and ends the process as the interruption would have.
  void endIfInterrupted();

  // Puts every file added in place, in the order added: renamed over the old one, or written in
  // place where the folder refused the new name. At the first failure the files not yet in
  // place are removed. Interruptions wait until it is done.
  [[nodiscard]] std::expected<void, CommitFailure> commit();

  // Removes every temporary file made so far, and the folders made for them where they are
  // empty; the game's files are as they were.
  void abandon();

 private:
  struct Staged {
    std::string temporary;  // empty: written in place by commit
    std::string destination, stored;
    FileContents contents;
    bool replacesFile;  // a regular file is there, which may be written in place
  };

  std::string temporaryPathFor(const std::string& destination);
  void removeStaleTemporaries(const std::string& destination);
  std::expected<std::uint64_t, StagingFailure> copy(const FileContents& contents,
                                                    std::optional<platform::OpenFile> into,
                                                    const std::string& shownAs);
  Result<> putInPlace(const Staged& file);
  Result<> writeInPlace(const Staged& file);
  void finish();

  ContentsAhead contents_;
  PieceObserver observer_;
  std::uint32_t run_ = 0;   // in every temporary name of this run, and its marker's
  std::uint32_t made_ = 0;  // temporary files named so far
  std::optional<platform::OpenFile> marker_;
  bool committing_ = false;  // interruptions wait until every file is in place
  std::vector<Staged> staged_;
  std::vector<std::string> folders_;  // made by this run, the outermost first
};

}  // namespace installer
