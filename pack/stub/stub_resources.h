#pragma once

// A Windows stub made a team's own: its resource section rewritten with the team's icon and
// version information, its manifest kept. The stub is ours, so its layout is known: the
// sections after the resources (relocations, debug information) and the symbol table move by
// what the resources grew or shrank, and the headers say so.

#include <filesystem>
#include <vector>

#include "common/error.h"
#include "pack/stub/identity.h"
#include "pack/stub/stub_image.h"

namespace installer::packing {

// What the installer `output` is made from: the stub's bytes as they are when `identity` is empty,
// else rewritten by withIdentity. Refuses a version that versionNumbers does not take, texts that
// are empty or not UTF-8, and an identity for a Linux stub, which has nowhere to show it.
Result<std::vector<char>> stubFor(Stub stub, const fs::path& stubPath, const Identity& identity,
                                  const fs::path& output);

// The stub's bytes with `identity`, for the installer `output` (whose name the version
// information records). The same inputs give the same bytes. Fails as "<quoted path>: <reason>",
// naming the icon or the stub.
Result<std::vector<char>> withIdentity(const std::vector<char>& stub, const fs::path& stubPath,
                                       const Identity& identity, const fs::path& output);

}  // namespace installer::packing
