#pragma once

// A Windows stub made a team's own: its resource section rewritten with the team's icon and
// version information, its manifest kept. The stub is ours, so its layout is known: the
// sections after the resources (relocations, debug information) and the symbol table move by
// what the resources grew or shrank, and the headers say so.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "pack/stub/identity.h"
#include "pack/stub/stub_image.h"

namespace installer::packing {

// The restore installer's resource section, which the installer puts in its copy of its own
// image: at `at` of the file, `span` bytes long, `section` its first bytes and zeros the rest.
struct RestoreResources {
  std::uint64_t at = 0;
  std::uint32_t span = 0;
  std::vector<unsigned char> section;
};

// What an installer is made from.
struct PreparedStub {
  std::vector<char> image;
  RestoreResources restore;  // none but for a Windows installer that writes a restore installer
};

// What the installer `output` is made from: the stub's bytes as they are when `identity` is empty
// and the installer writes no restore installer (`undo`), else rewritten by withIdentity. Refuses
// a version that versionNumbers does not take, texts that are empty or not UTF-8, and an identity
// for a Linux stub, which has nowhere to show it.
Result<PreparedStub> stubFor(Stub stub, const fs::path& stubPath, const Identity& identity,
                             const fs::path& output, bool undo);

// The stub's bytes with `identity` (the stub's own version information where it is empty), for
// the installer `output` (whose name the version information records); with `undo`, also the
// restore installer's resources: its own icon and version information (restoreVersionInfoOf), in
// a section as long as the installer's, so that the installer puts it in place of its own and no
// header differs. The same inputs give the same bytes. Fails as "<quoted path>: <reason>",
// naming the icon or the stub.
Result<PreparedStub> withIdentity(const std::vector<char>& stub, const fs::path& stubPath,
                                  const Identity& identity, const fs::path& output, bool undo);

}  // namespace installer::packing
