#pragma once

// The restore installer that an install writes beside the game before it replaces anything: this
// installer's own image (its file before the payload, without what a signature set in it, with
// the restore installer's own resources in place of its own), then the original files, stored
// as they are, and the tree of restore_tree.h, in which each file holds the original it puts
// back, removes the patch's file, or keeps it, each only where the file still holds the bytes the
// patch wrote; each folder the patch makes is removed where it is left empty.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/payload/file_digest.h"
#include "common/payload/meta_writer.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "installer/restore_tree.h"

namespace installer {

// "Restore <patch name>", with the system's suffix for a program; from the second `copy` on
// "Restore <patch name> (<copy>)".
std::string restoreFileName(std::string_view patchName, int copy = 1);

class RestoreInstaller {
 public:
  // Writes into `file`, which is closed at `finish` or when it is dropped, and names it `shownAs`
  // in its errors, starting with the image that `ownFile`, this installer's file, holds before
  // the contents of `patch`; its tree is `tree`'s. Fails as "read|write <path>: <reason>".
  static Result<RestoreInstaller> begin(platform::OpenFile file, std::string shownAs,
                                        const PatchTree& patch, const FileReader& ownFile,
                                        const RestoreTree& tree);
  ~RestoreInstaller();
  RestoreInstaller(RestoreInstaller&& other) noexcept;
  RestoreInstaller(const RestoreInstaller&) = delete;
  RestoreInstaller& operator=(const RestoreInstaller&) = delete;
  RestoreInstaller& operator=(RestoreInstaller&&) = delete;

  // The next bytes of the original being copied.
  Result<> write(std::span<const unsigned char> bytes);

  // The file of table entry `index` is restored to the `size` bytes written since the last
  // original, which hash to `hash`.
  void restores(std::uint64_t index, std::uint64_t size, std::uint64_t hash);

  // The file of table entry `index` is kept as it is: its original is not here to keep.
  void keeps(std::uint64_t index);

  // The folder of table entry `index` was not in the game: the patch makes it.
  void removesFolder(std::uint64_t index);

  // Writes the table, the names and the trailer, and closes the file. Fails as "write|close
  // <shownAs>: <reason>".
  Result<> finish();

 private:
  RestoreInstaller(platform::OpenFile file, std::string shownAs, const PatchTree& patch,
                   const RestoreTree& tree);
  Result<> writeImage(const FileReader& ownFile, const PatchTree& patch);
  Result<> writeOut(std::span<const unsigned char> bytes);

  std::optional<platform::OpenFile> file_;
  std::string shownAs_;
  PayloadMeta meta_;
  std::uint64_t restored_ = 0;  // of the contents, by the originals recorded so far
  FileDigest digest_;
};

}  // namespace installer
