/*
 * Checks the name given to the installer the packer writes against the kind of stub it uses.
 * outputNameProblem checks that the .exe ending matches the stub kind. restoreNameProblem checks
 * that the "Restore " name the installer forms from it can exist on the target system. It tests
 * encoding, then forbidden characters, then the names . and .., then length, and returns the
 * message for the first problem found, or nothing.
 */
#include "pack/output_platform.h"

#include <algorithm>
#include <iterator>

#include "common/quote.h"
#include "common/utf8.h"
#include "pack/path_text.h"
#include "pack/stub/version_resource.h"

namespace installer::packing {
namespace {

bool endsInExe(const fs::path& output) {
  std::string extension = utf8(output.extension());
  // Lowercases the extension byte by byte so that .EXE and .Exe also match; the unsigned char cast
  // keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".exe";
}

// What the installer adds to the name: "Restore " before it, and at most " (100)" and ".exe"
// after it; each system allows 255 of its units in a name, UTF-16 on Windows, bytes on Linux.
constexpr std::size_t kNameUnits = 255, kAddedUnits = 8 + 6 + 4, kAddedBytes = 8 + 6;

// Characters that no restore installer's name may hold: those Windows cannot create for a
// Windows installer; for a Linux one the separators that the installer refuses on every system.
bool cannotHold(StubKind kind, char c) {
  if (kind == StubKind::Linux) return c == ':' || c == '\\';
  // After the cast, UTF-8 bytes beyond ASCII are above 0x20, so only ASCII control characters and
  // the listed characters match.
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<NameProblem> outputNameProblem(StubKind kind, const fs::path& output,
                                             const fs::path& stub) {
  const std::string name = shownPath(output);
  // A Linux stub with an .exe name sets the first field to true, and a Windows stub without .exe
  // sets it to false.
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

std::optional<std::string> restoreNameProblem(StubKind kind, const fs::path& output) {
  const std::string name = installerName(output), shown = shownPath(output);
  const bool forWindows = kind == StubKind::Windows;
  if (forWindows && !isUtf8(name))
    return shown +
           ": not valid UTF-8, which Windows needs for the name of its restore installer; "
           "name the installer in UTF-8";
  auto held = std::find_if(name.begin(), name.end(), [&](char c) { return cannotHold(kind, c); });
  if (held != name.end()) {
    std::string without;
    std::copy_if(name.begin(), name.end(), std::back_inserter(without),
                 [&](char c) { return !cannotHold(kind, c); });
    // The suggestion drops every character that cannotHold matches and keeps the output's
    // extension. A name "a:b" with an output ending in .exe suggests "ab.exe", and a name made
    // only of such characters falls back to MyPatch.
    fs::path suggested = pathOf(without.empty() ? "MyPatch" : without);
    suggested += output.extension();
    return shown + ": holds " + quoteText(std::string_view(&*held, 1)) +
           ", which the name of its restore installer, " +
           quoteText("Restore " + name + (forWindows ? ".exe" : "")) + ", cannot hold" +
           (forWindows ? " on Windows" : "") + "; name the installer without it, for example " +
           shownPath(suggested);
  }
  if (name == "." || name == "..")
    return shown +
           ": names no restore installer; give the installer a name, for example "
           "MyPatch.exe";
  // Leaves room for what the installer adds: 255 - 18 = 237 UTF-16 units on Windows, including
  // ".exe", and 255 - 14 = 241 bytes on Linux.
  const std::size_t longest = kNameUnits - (forWindows ? kAddedUnits : kAddedBytes);
  if ((forWindows ? utf16(name).size() : name.size()) > longest) {
    return shown + ": too long for the name of its restore installer, which adds \"Restore \" " +
           "and may add \" (2)\"; name the installer in at most " + std::to_string(longest) +
           (forWindows ? " characters before \".exe\"" : " bytes of UTF-8");
  }
  return std::nullopt;
}

}  // namespace installer::packing
