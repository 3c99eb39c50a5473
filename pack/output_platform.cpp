#include "pack/output_platform.h"

#include "pack/path_text.h"

namespace installer::packing {
namespace {

bool endsInExe(const fs::path& output) {
  std::string extension = utf8(output.extension());
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".exe";
}

}  // namespace

std::optional<NameProblem> outputNameProblem(StubKind kind, const fs::path& output,
                                             const fs::path& stub) {
  const std::string name = shownPath(output);
  if (kind == StubKind::Linux && endsInExe(output)) {
    return NameProblem{true, name + ": ends in .exe, but the stub " + shownPath(stub) +
                                 " makes a Linux installer; for Windows players give --stub "
                                 "installer_stub.exe, for Linux ones a name without .exe"};
  }
  if (kind == StubKind::Windows && !endsInExe(output)) {
    return NameProblem{false, name +
                                  ": does not end in .exe, so players could not start it by "
                                  "double-clicking; name it " +
                                  shownPath(fs::path(output) += ".exe")};
  }
  return std::nullopt;
}

}  // namespace installer::packing
