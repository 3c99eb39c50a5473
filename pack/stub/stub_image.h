#pragma once

// The installer stub a team packs on: recognised by its executable format and the mark that
// format keeps in a section of its own, and read no further than its image goes.

#include <filesystem>
#include <vector>

#include "common/error.h"

namespace installer::packing {

namespace fs = std::filesystem;

enum class StubKind { Windows, Linux };

struct Stub {
  StubKind kind;
  std::vector<char> bytes;
};

// The stub at `path`, checked to be an installer built without a payload. Anything else is
// refused from its first bytes or its headers, before its body is read. Fails as
// "<quoted path>: <reason>".
Result<Stub> readStub(const fs::path& path);

// Whether the file at `path` is an installer that the tool made: a stub's image and mark with a
// tree of this format after it, whole; or one that an earlier version made, of another format,
// its stub's mark and a payload's trailer at its end. Fails as "open <quoted path>: <reason>" or
// "read <quoted path>: <reason>".
Result<bool> isInstaller(const fs::path& path);

}  // namespace installer::packing
