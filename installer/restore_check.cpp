/*
 * Decides whether a restore puts one file's original back by comparing the game file's hash with
 * the recorded ones. A kept entry, a missing game file or a file changed since is logged and
 * clears `whole`; a file that already holds its original is skipped without a record.
 */
#include "installer/restore_check.h"

#include "installer/game_file.h"
#include "installer/log/log.h"

namespace installer {
namespace {

// "<what> <destination>: <why>"
bool named(const char* what, const std::string& destination, const char* why, bool& whole) {
  // Returns false so that each caller can return its result directly as "not put back".
  Log.Info(kInstallerSource, std::string(what) + " " + destination + ": " + why);
  whole = false;
  return false;
}

}  // namespace

Result<bool> putsBack(const FileContents& contents, const std::string& destination, bool& whole) {
  if (contents.action == kKeeps) {
    return named("Kept", destination,
                 "it held the patch's bytes already when the patch was installed.", whole);
  }
  // An entry that records no hash of the patch's bytes is put back without reading the game file.
  if (contents.original != kOriginalHash) return true;
  auto found = readGameFile(destination);
  if (!found) {
    Log.Error(kInstallerSource, "Failed to read game file:", destination, found.error());
    return std::unexpected(found.error());
  }
  if (!*found)
    return named("Did not put back", destination, "it was removed after the patch was installed.",
                 whole);
  if ((*found)->hash == contents.originalHash) return true;
  if ((*found)->hash == contents.hash) return false;  // the original is there already
  return named("Kept", destination, "it was changed after the patch was installed.", whole);
}

}  // namespace installer
