#pragma once

// The game folders the installers run in, and the disk an install must leave there.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/files.h"

namespace installer::harness {

#ifdef _WIN32
inline const std::string kExecutableSuffix = ".exe";
#else
inline const std::string kExecutableSuffix;
#endif

// The disk an install of `patch` adds: decoded names, no litter, no folders without files.
Disk installedFrom(const std::filesystem::path& patch);

// What a failed write could leave behind: its temporary file is hidden.
Disk hiddenEntries(const Disk& disk);

// Whether `folder` holds a temporary file of `name`, which an install writes before it puts the
// file in place.
bool holdsTemporaryFileOf(const std::filesystem::path& folder, const std::string& name);

// The disk with each file longer than a line as its size and hash, so that a failure shows
// what differs in a few lines.
Disk summed(Disk disk);

// The name of the restore installer that `installer` writes.
std::string restoreName(const std::filesystem::path& installer);

// The disk, summed, without the restore installer `name`, which must be there and be a program.
Disk withoutRestore(Disk disk, const std::string& name);

// An installer packed now by the build's tool and stub, as a team packs each version of its
// patch, with `options` after the patch folder and `output`.
std::filesystem::path packedNow(const std::filesystem::path& patch,
                                const std::filesystem::path& output,
                                const std::vector<std::string>& options);

// A temporary game folder: "game" inside a folder of its own, so that a file written outside
// the game folder would be seen.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override;

  // The game as `before`, with an install of `patch` over it.
  Disk installedOver(const std::filesystem::path& patch) const;

  TempFolder temp;
  std::filesystem::path game = temp.path() / "game";
  Disk before;
};

// The game folder's own path reaches the system only as the working directory; a folder name
// that the ANSI code page cannot hold must not matter.
class GameInAJapaneseFolder : public GameFolder {
 protected:
  GameInAJapaneseFolder();
};

// A game with the files the undo fixture replaces, as the team's copy of the game has them
// (EDITION_GAME), and none of those it adds.
class GameWithOriginals : public GameFolder {
 protected:
  void SetUp() override;

  // The game as an install of `patch` leaves it, files replaced.
  Disk patchedWith(const std::filesystem::path& patch) const;
};

}  // namespace installer::harness
