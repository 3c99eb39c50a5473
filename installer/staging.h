#pragma once

// Writing the whole patch beside the game before any of it is put in place: each file goes into
// a hidden temporary file beside its destination, and only once every one is complete, checked
// and flushed to the disk are they renamed over the game's files, in the same order. A failure or
// an interruption before that leaves every game file as it was. One run at a time works in a game
// folder.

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
  // The contents are read through `contents`, from the installer's own file, decoded ahead of the
  // writing on a thread of their own; `observer`, where given, follows them.
  explicit Staging(ContentsReader contents, PieceObserver observer = {})
      : contents_(std::move(contents)), observer_(std::move(observer)) {}

  // Makes interruptions wait for the next step between two pieces of the work: from here on an
  // interruption removes every temporary file and then ends the process as it would have. Then
  // waits until no other installer works in the game folder (the working folder), telling
  // `onWait` once before it waits, and holds the folder until `end`; marks the run as live for
  // other runs, and cleans up what runs that were cut short left: their temporary files, the
  // folders they made where those are empty, and their marks.
  void begin(const std::function<void()>& onWait = {});

  // Makes the destination's folder and those on its way, then writes `contents` into a new
  // temporary file beside `destination` and checks them against their hash as they are read. An
  // existing destination must be one that can be replaced; what its replacement keeps of it is
  // taken now. Temporary files of that name that a run cut short left are removed first. Where
  // the folder refuses the temporary file but the destination opens for writing, the contents are
  // checked now, room for them is reserved on the disk, and commit writes them in place. Errors
  // name the destination and the failing step ("open", "chmod", "write", "close").
  [[nodiscard]] std::expected<void, StagingFailure> add(const std::string& destination,
                                                        const std::string& stored,
                                                        const FileContents& contents);

  // Makes a new temporary file for `destination`, for the caller to write and close: commit puts
  // it in place with the others, in the order added, and abandon removes it. It gets `mode`, and
  // the owner of a file it replaces. Errors are add's.
  [[nodiscard]] std::expected<platform::OpenFile, StagingFailure> create(
      const std::string& destination, int mode);

  // Removes what runs cut short left of `destination`, which this run does not write (it removes
  // the file): the temporary files of that name.
  void removeLeftovers(const std::string& destination) { removeStaleTemporaries(destination); }

  // Between two pieces of the caller's own work: once an interruption came, removes every
  // temporary file and ends the process as the interruption would have.
  void endIfInterrupted();

  // Flushes every temporary file to the disk, then puts every file added in place, in the order
  // added: renamed over the old one, or written in place where the folder refused the new name.
  // Where the flush fails, nothing is put in place. At the first failure to put one in place the
  // files not yet in place are removed, and the folders made for them where they are empty.
  // Interruptions that come once the files are flushed wait until `end`.
  [[nodiscard]] std::expected<void, CommitFailure> commit();

  // Removes every temporary file made so far, and the folders made for them where they are
  // empty; the game's files are as they were. Then ends the run.
  void abandon();

  // Lets the game folder go, after commit, once the caller is done with it: another installer may
  // begin, and an interruption ends the process at once again.
  void end();

 private:
  struct Staged {
    std::string temporary;  // empty: written in place by commit, through `inPlace`
    std::string destination, stored;
    FileContents contents;
    platform::FileAttributes replaced;          // of the file there, which may be written in place
    std::optional<platform::OpenFile> inPlace;  // open with its room reserved until commit
  };

  void holdGameFolder(const std::function<void()>& onWait);
  void cleanUpAfter(std::uint32_t run, const std::string& marker);
  void note(char kind, const std::string& path);
  std::string temporaryPathFor(const std::string& destination);
  void removeStaleTemporaries(const std::string& destination);
  std::expected<std::uint64_t, StagingFailure> copy(const FileContents& contents,
                                                    std::optional<platform::OpenFile> into,
                                                    const std::string& shownAs);
  Result<> putInPlace(Staged& file);
  Result<> writeInPlace(const Staged& file, platform::OpenFile into);
  std::expected<void, CommitFailure> flush();
  void removeFrom(size_t first);
  void finish();

  ContentsAhead contents_;
  PieceObserver observer_;
  std::uint32_t run_ = 0;   // in every temporary name of this run, and its marker's
  std::uint32_t made_ = 0;  // temporary files named so far
  std::optional<platform::OpenFile> lock_, marker_;
  std::optional<platform::OpenFile> writing_;  // the temporary file being written
  std::string notedFolder_;                    // the folder of the last temporary file made
  bool committing_ = false;                    // interruptions wait until every file is in place
  std::vector<Staged> staged_;
  std::vector<std::string> folders_;  // made by this run, the outermost first
};

}  // namespace installer
