// The installer's flow: check the folder, write the patch tree into it, report, wait, exit.

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/installed_name.h"
#include "common/path.h"
#include "common/payload/appended_tree.h"
#include "common/payload/elf_headers.h"
#include "common/payload/file_digest.h"
#include "common/payload/pe_headers.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "installer/check.h"
#include "installer/log/log.h"
#include "installer/original_reference.h"
#include "installer/originals.h"
#include "installer/own_tree.h"
#include "installer/removals.h"
#include "installer/restore_check.h"
#include "installer/space_needed.h"
#include "installer/staging.h"
#include "installer/title_progress.h"

namespace installer {
namespace {

constexpr const char* kSource = "Installer";

constexpr const char* kDamaged = "This installer file is damaged. Please download it again.";

constexpr const char* kBareStub =
    "This is the patch installer kit's stub, which holds no patch. To make an installer, drop "
    "your patch folder onto pack_installer (see HOW-TO.txt).";

// This executable's own file, which carries the tree: opened by openOwnFile, read until the end.
std::string ownName;
platform::InputFile ownFile{-1, 0};

Result<> readOwnFile(std::uint64_t offset, std::span<unsigned char> into) {
  return platform::readAt(ownFile, offset, into, ownName);
}

// Fails as "open <path>: <reason>".
Result<> openOwnFile() {
  ownName = platform::executableFile();
  auto file = platform::openForReading(ownName, ownName);
  if (!file) return std::unexpected(file.error());
  ownFile = *file;
  return {};
}

// Whether this executable's file is the stub as built, with nothing after its image: the kit's
// installer_stub.exe, started by a team. An installer's file, damaged or not, goes on after its
// image; one that ends there carries no patch. The image is this program's, of this system's
// format alone.
Result<bool> isBareStub() {
  unsigned char header[kImageHeaderSize];
  const std::span<unsigned char> start(header,
                                       std::min<std::uint64_t>(ownFile.size, sizeof header));
  if (auto got = readOwnFile(0, start); !got) return std::unexpected(got.error());
#ifdef _WIN32
  auto extent = peExtent(start, ownFile.size, readOwnFile);
#else
  auto extent = elfExtent(start, ownFile.size, readOwnFile);
#endif
  if (!extent) return std::unexpected(extent.error());
  return extent->found() && extent->end == ownFile.size;
}

// The share of the patch written so far, in the console window's title while the files are
// written; none when standard output is no console.
std::optional<TitleProgress> titleProgress;

void showProgress(std::uint64_t bytes) {
  if (!titleProgress) return;
  auto title = titleProgress->advance(bytes, TitleProgress::Clock::now());
  if (title) platform::setConsoleTitle(*title);
}

// What the patch's frames coded against originals decode with, once the game's files have been
// compared with the edition's.
FrameSources frameSources;

std::expected<FrameHelp, ContentsFailure> readFrameReference(std::size_t frame,
                                                             std::vector<unsigned char>& into) {
  return readFrameHelp(patchTree, frameSources, frame, into);
}

// Every file is written beside its destination first, and put in place only once all are.
Staging staging(ContentsReader(readOwnFile, patchTree, readFrameReference), showProgress);

// A restore installer's: the files the patch added, removed once the originals are back, and
// whether every file was put back.
Removals removals;
bool restoredWhole = true;

}  // namespace

[[noreturn]] void waitExit(int code) {
  Log.Info(kSource, "Press any key to exit...");
  platform::waitForByte();
  platform::exitProcess(code);
}

// After a failure before any file is in place: what the install wrote is removed, and where the
// disk has less room than the install needs, which is then why it failed, the player is told how
// much to free.
[[noreturn]] void abandonInstall() {
  staging.abandon();
  if (auto disk = platform::diskSpace(".")) {
    if (auto note = spaceNote(spaceNeeded(patchTree, disk->blockSize), disk->free))
      Log.Info(kSource, *note);
  }
  waitExit(1);
}

Result<> releaseFile(const std::vector<TreeEntry>& entries, const std::string& relDir) {
  for (const TreeEntry& entry : entries) {
    const std::string& stored = entry.name;
    const std::string treePath = joinPath("patch/" + relDir, stored, kTreePathStyle);
    if (entry.isDir) {
      if (entry.removes) removals.addFolder(joinPath(relDir, stored, kTreePathStyle));
      auto listing = patchTree.listDir(treePath);
      if (!listing) {
        Log.Error(kSource, listing.error());
        return std::unexpected(listing.error());
      }
      auto released = releaseFile(*listing, joinPath(relDir, stored, kTreePathStyle));
      if (!released) return released;
      continue;
    }
    auto installed = installedName(stored, relDir, platform::kPathStyle);
    if (!installed) {
      Log.Error(kSource, installed.error());
      return std::unexpected(installed.error());
    }
    const std::string destination = joinPath(relDir, *installed, platform::kPathStyle);
    auto contents = patchTree.readFile(treePath);
    if (!contents) {
      Log.Error(kSource, "Failed to read patch file:", treePath, contents.error());
      return std::unexpected(contents.error());
    }
    if (contents->action == kRemoves) {
      staging.removeLeftovers(destination);
      removals.addFile(destination, contents->originalHash);
      continue;
    }
    if (patchTree.trailer().restores != 0) {
      auto back = putsBack(*contents, destination, restoredWhole);
      if (!back) return std::unexpected(back.error());
      if (!*back) continue;
    }
    auto written = staging.add(destination, stored, *contents);
    if (!written) {
      const StagingFailure& failure = written.error();
      if (failure.kind == StagingFailure::Kind::Folder) {
        Log.Error(kSource, "Failed to create directory for patch file:", destination,
                  failure.error);
      } else if (failure.kind == StagingFailure::Kind::Damaged) {
        Log.Error(kSource, kDamaged);
      } else if (failure.kind == StagingFailure::Kind::Read) {
        Log.Error(kSource, "Failed to read patch file:", treePath, failure.error);
      } else {
        Log.Error(kSource, "Failed to write patch file:", stored, failure.error);
      }
      return std::unexpected(failure.error);
    }
  }
  return {};
}

}  // namespace installer

int main() {
  using namespace installer;
  platform::prepareProcess();
  if (auto opened = openOwnFile(); !opened) {
    Log.Error(kSource, opened.error());
    waitExit(1);
  }
  auto bare = isBareStub();
  if (!bare) {
    Log.Error(kSource, bare.error());
    waitExit(1);
  }
  if (*bare) {
    Log.Error(kSource, kBareStub);
    waitExit(1);
  }
  if (!IsGameDirectory()) {
    Log.Error(kSource, "This program must be run in the game directory!");
    waitExit(1);
  }
  auto tree = appendedTree(ownFile.size, readOwnFile);
  if (!tree) {
    Log.Error(kSource, tree.error());
    waitExit(1);
  }
  if (!*tree) {
    Log.Error(kSource, kDamaged);
    waitExit(1);
  }
  patchTree = std::move(**tree);
  auto root = patchTree.listDir("patch");
  if (!root) {
    Log.Error(kSource, root.error());
    waitExit(1);
  }
  if (auto title = platform::consoleTitle()) titleProgress.emplace(patchTree.filesSize(), *title);
  staging.begin([] {
    Log.Info(kSource,
             "Another installer is running in this game folder: waiting for it to finish.");
  });
  const bool restoring = patchTree.trailer().restores != 0;
  auto notes = restoring ? InstallNotes{} : readOriginals(patchTree, staging, readOwnFile);
  if (!notes) abandonInstall();
  frameSources = std::move(notes->sources);
  if (!releaseFile(*root, "./")) abandonInstall();
  if (auto committed = staging.commit(); !committed) {
    const CommitFailure& failure = committed.error();
    Log.Error(kSource, "Failed to write patch file:", failure.stored, failure.error);
    staging.end();
    waitExit(1);
  }
  if (restoring) {
    const bool whole = removals.removeAll() && restoredWhole;
    staging.end();
    Log.Info(kSource, whole ? "Restore completed successfully: the game's files are as before "
                              "the patch."
                            : "Restore completed, but for the files named above, which it left "
                              "as they are.");
    waitExit(whole ? 0 : 1);
  }
  Log.Info(kSource, "pathch installation completed successfully!");
  finishInstall(*notes);
  staging.end();
  waitExit(0);
}
