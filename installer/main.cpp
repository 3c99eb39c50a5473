// The installer's flow: check the folder, write the patch tree into it, report, wait, exit.

#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "folders.h"
#include "log/log.h"
#include "names.h"
#include "path.h"
#include "platform.h"
#include "replace.h"
#include "tree/tree.h"

namespace installer {
namespace {

constexpr const char* kSource = "Installer";

// The tree appended to this executable's own file; nothing when the file cannot be mapped or
// carries none, which to the player is the same as a damaged download.
std::optional<PatchTree> ownTree() {
  auto file = platform::mapExecutable();
  if (!file) return std::nullopt;
  return appendedTree(*file);
}

bool readOwnFile(std::span<const unsigned char> view, unsigned char* into) {
  return static_cast<bool>(platform::readMapped(view, into));
}

}  // namespace

[[noreturn]] void waitExit(int code) {
  Log.Info(kSource, "Press any key to exit...");
  platform::waitForByte();
  platform::exitProcess(code);
}

Result<> releaseFile(const std::vector<TreeEntry>& entries, const std::string& relDir) {
  for (const TreeEntry& entry : entries) {
    const std::string& stored = entry.name;
    const std::string treePath = joinPath("patch/" + relDir, stored, kTreePathStyle);
    if (entry.isDir) {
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
    auto folder = createDirectories(parentPath(destination, platform::kPathStyle));
    if (!folder) {
      Log.Error(kSource, "Failed to create directory for patch file:", destination, folder.error());
      return folder;
    }
    auto contents = patchTree.readFile(treePath);
    if (!contents) {
      Log.Error(kSource, "Failed to read patch file:", treePath, contents.error());
      return std::unexpected(contents.error());
    }
    auto written = replaceFile(destination, *contents);
    if (!written) {
      Log.Error(kSource, "Failed to write patch file:", stored, written.error());
      return written;
    }
  }
  return {};
}

}  // namespace installer

int main() {
  using namespace installer;
  platform::prepareProcess();
  if (!IsGameDirectory()) {
    Log.Error(kSource, "This program must be run in the game directory!");
    waitExit(1);
  }
  auto tree = ownTree();
  if (!tree || !tree->isIntact(readOwnFile)) {
    Log.Error(kSource, "This installer file is damaged. Please download it again.");
    waitExit(1);
  }
  patchTree = *tree;
  auto root = patchTree.listDir("patch");
  if (!root) {
    Log.Error(kSource, root.error());
    waitExit(1);
  }
  if (!releaseFile(*root, "./")) waitExit(1);
  Log.Info(kSource, "pathch installation completed successfully!");
  waitExit(0);
}
