#pragma once

// The packing tool as the tests run it, and what it says as they expect it: the test's folder
// shown as "@", the time a run took as "T".

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace installer::harness {

// The tests pack on this system's stub: a Windows installer's name ends in ".exe", a Linux one's
// does not, and a dropped folder's Linux installer is "<folder name>-installer".
#ifdef _WIN32
inline const std::string kToolName = "pack_installer.exe";
inline const std::string kExe = ".exe";
inline const std::string kDropped = ".exe";
#else
inline const std::string kToolName = "pack_installer";
inline const std::string kExe = "";
inline const std::string kDropped = "-installer";
#endif

inline const std::string kUsage =
    "usage: pack_installer <patch folder> [<output installer>] [--stub <file>]\n"
    "         [--quick] [--allow-unsafe-names] [--allow-runtime-files] [--undo]\n"
    "         [--game <folder>] [--depfile <file>] [--icon <file.ico>]\n"
    "         [--name <patch name>] [--team <team>] [--version <version>]\n"
    "         [--description <text>]\n"
    "       pack_installer --help | --version\n";

// `text` with the test's folder `root` as "@" and the time a run took as "T".
std::string toolText(std::string text, const std::filesystem::path& root);

// A path below the test's folder as the tool shows it: "@" and the system's separators.
std::string at(std::string relative);

// The tool's summary of a run that wrote `installer`, as shown.
std::string wrote(const std::string& installer, const std::string& files = "1 file");

// The kit as a team has it, the tool and its stub side by side, and a patch of one file; the tool
// is started in a folder of its own, as a drop starts it in no folder of the team's.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override;

  // The tool's output, standard error included, as shown.
  Outcome run(const std::filesystem::path& tool, std::vector<std::string> arguments,
              Launch launch = {});

  // An outcome with its output as shown.
  Outcome masked(Outcome run) const;

  TempFolder temp;
  const std::filesystem::path patch = temp.path() / "patch";
  const std::filesystem::path kit = temp.path() / "kit";
  const std::filesystem::path elsewhere = temp.path() / "elsewhere";
  const std::filesystem::path stub = kit / "installer_stub.exe";
  const std::filesystem::path output = temp.path() / ("MyPatch" + kExe);
  // A stub that makes Windows installers: under Windows the kit's, natively a minimal one.
  const std::filesystem::path windowsStub =
#ifdef _WIN32
      stub;
#else
      temp.path() / "windows-stub.exe";
#endif
};

// The build's tool and stub over patch trees that each test lays out: the test's folder holds the
// patch folder "patch" and the output "installer", and is where the tool runs.
class Packer : public ::testing::Test {
 protected:
  // The patch packed into the output, with `options` added.
  Outcome pack(const std::vector<std::string>& options = {});

  // The tool's output, standard error included, as shown.
  Outcome packWith(std::vector<std::string> arguments, Launch launch = {});

  TempFolder temp;
  const std::filesystem::path patch = temp.path() / "patch";
  const std::filesystem::path output = temp.path() / "installer";
  const std::filesystem::path stub = std::filesystem::path(INSTALLER_STUB);
};

}  // namespace installer::harness
