// The packing tool as a team starts it: from a shell, and on Windows from Explorer, with a folder
// dropped on it or by a double-click; the mix-ups it refuses, and what it leaves beside its
// output when it is cut short.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "common/run_files.h"
#include "tests/harness/process.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// The tests pack on this system's stub: a Windows installer's name ends in ".exe", a Linux one's
// does not, and a dropped folder's Linux installer is "<folder name>-installer".
#ifdef _WIN32
const std::string kToolName = "pack_installer.exe";
const std::string kExe = ".exe";
const std::string kDropped = ".exe";
#else
const std::string kToolName = "pack_installer";
const std::string kExe = "";
const std::string kDropped = "-installer";
#endif

const std::string kUsage =
    "usage: pack_installer <patch folder> [<output installer>] [--stub <file>] [--quick] "
    "[--allow-unsafe-names] [--undo] [--game <folder>]\n";

const std::string kPrompt = "Press Enter to close this window.";

// Paths and UTF-8 texts converted explicitly: on Windows a plain char string would be taken
// for the ANSI code page.
std::string text(const fs::path& path) {
  std::u8string native = path.u8string();
  return {native.begin(), native.end()};
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, const std::string& contents) {
  std::ofstream(file, std::ios::binary) << contents;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(patch / "www" / "data");
    writeText(patch / "www" / "data" / "System.json", "{}");
    fs::create_directories(kit);
    fs::copy_file(PACK_INSTALLER, kit / kToolName);
    fs::copy_file(INSTALLER_STUB, kit / "installer_stub.exe");
    fs::create_directories(elsewhere);
  }

  // The tool's output, standard error included, with the test's folder as "@" and the time
  // taken as "T"; started in a folder of its own, as a drop starts it in no folder of the team's.
  Outcome run(const fs::path& tool, std::vector<std::string> arguments, Launch launch = {}) {
    launch.input = Input::Closed;
    launch.captureErrors = true;
    launch.arguments = std::move(arguments);
    return masked(runIn(elsewhere, tool, launch));
  }

  Outcome masked(Outcome run) const {
    const std::string root = text(temp.path());
    for (size_t at; (at = run.output.find(root)) != std::string::npos;)
      run.output.replace(at, root.size(), "@");
    static const std::regex time(R"(in \d+\.\d\d s\n)");
    run.output = std::regex_replace(run.output, time, "in T s\n");
    return run;
  }

  // A path below the test's folder as the tool shows it: "@" and the system's separators.
  static std::string at(std::string relative) {
    std::replace(relative.begin(), relative.end(), '/', platform::kPathStyle.separator);
    return "@" + std::string(1, platform::kPathStyle.separator) + relative;
  }

  std::string wrote(const std::string& installer) const {
    return "pack_installer: wrote " + installer + ": 1 file, 0.0 MB, in T s\n";
  }

  TempFolder temp;
  const fs::path patch = temp.path() / "patch";
  const fs::path kit = temp.path() / "kit";  // the tool and its stub, as the kit has them
  const fs::path elsewhere = temp.path() / "elsewhere";
  const fs::path stub = kit / "installer_stub.exe";
  const fs::path output = temp.path() / "MyPatch.exe";
};

// Each mix-up is one line that says what to do, and nothing is written: the kit's stub and
// tool least of all.
TEST_F(Tool, RefusesEachMixUpInOneLineThatSaysWhatToDo) {
  const fs::path lonely = temp.path() / "lonely";  // a tool without its stub
  fs::create_directories(lonely);
  fs::copy_file(PACK_INSTALLER, lonely / kToolName);
  const std::string stubBytes = contentsOf(stub), toolBytes = contentsOf(kit / kToolName);
  struct Row {
    const char* what;
    fs::path tool;
    std::vector<std::string> arguments;
    std::string said;
  } rows[] = {
      {"an empty patch folder",
       kit / kToolName,
       {"", text(output)},
       "an empty argument where the patch folder goes; give the folder to pack"},
      {"an empty output",
       kit / kToolName,
       {text(patch), ""},
       "an empty argument where the output installer goes; give the installer's file name, for "
       "example MyPatch.exe"},
      {"an empty stub",
       kit / kToolName,
       {text(patch), text(output), "--stub", ""},
       "an empty argument after --stub; give the stub's file, or leave --stub out for "
       "installer_stub.exe beside pack_installer"},
      {"an empty make rule's file",
       kit / kToolName,
       {text(patch), text(output), "--depfile", ""},
       "an empty argument after --depfile; give the file to write the rule to"},
      {"an output folder that is not there",
       kit / kToolName,
       {text(patch), text(temp.path() / "no" / "MyPatch.exe")},
       at("no/MyPatch.exe") + ": there is no folder " + at("no") +
           " to write it in; make the folder first, or write the installer elsewhere"},
      {"the kit's stub for the output",
       kit / kToolName,
       {text(patch), text(stub)},
       at("kit/installer_stub.exe") +
           ": is the installer stub, which every installer is made with; name the installer "
           "otherwise, for example MyPatch.exe"},
      {"the stub given for the output",
       PACK_INSTALLER,
       {text(patch), text(stub), "--stub", text(stub)},
       at("kit/installer_stub.exe") +
           ": is the installer stub, which every installer is made with; name the installer "
           "otherwise, for example MyPatch.exe"},
      {"the kit's stub for the output, with another stub given",
       kit / kToolName,
       {text(patch), text(stub), "--stub", text(fs::path(INSTALLER_STUB))},
       at("kit/installer_stub.exe") +
           ": is the installer stub, which every installer is made with; name the installer "
           "otherwise, for example MyPatch.exe"},
      {"the tool for the output",
       kit / kToolName,
       {text(patch), text(kit / kToolName)},
       at("kit/" + kToolName) +
           ": is pack_installer itself, which every installer is made with; name the installer "
           "otherwise, for example MyPatch.exe"},
      {"no stub beside the tool",
       lonely / kToolName,
       {text(patch), text(output)},
       "no installer_stub.exe beside pack_installer in " + at("lonely") +
           ": put the kit's installer_stub.exe there, or give a stub with --stub <file>"},
  };
  for (const Row& row : rows) {
    Outcome outcome = run(row.tool, row.arguments);
    EXPECT_EQ("pack_installer: error: " + row.said + "\n", outcome.output) << row.what;
    EXPECT_EQ(1, outcome.exitCode) << row.what;
    EXPECT_FALSE(fs::exists(output)) << row.what;
    EXPECT_TRUE(contentsOf(stub) == stubBytes) << row.what;
    EXPECT_TRUE(contentsOf(kit / kToolName) == toolBytes) << row.what;
  }
}

// A folder dropped on the tool, which Explorer passes as its full path alone, in whatever
// folder: "<folder name>.exe" beside it, named by its full path.
TEST_F(Tool, MakesTheInstallerOfADroppedFolderBesideIt) {
  const fs::path spaced = temp.path() / "My Patch", japanese = temp.path() / u8"翻訳パッチ";
  fs::copy(patch, spaced, fs::copy_options::recursive);
  fs::copy(patch, japanese, fs::copy_options::recursive);
  struct Row {
    fs::path dropped;
    fs::path made;
    std::string shown;
  } rows[] = {
      {patch, temp.path() / ("patch" + kDropped), at("patch" + kDropped)},
      {text(patch) + std::string(1, platform::kPathStyle.separator),
       temp.path() / ("patch" + kDropped), at("patch" + kDropped)},
      {spaced, temp.path() / ("My Patch" + kDropped), "\"" + at("My Patch" + kDropped) + "\""},
      {japanese, fs::path(japanese) += kDropped, at("翻訳パッチ" + kDropped)},
  };
  for (const Row& row : rows) {
    Outcome outcome = run(kit / kToolName, {text(row.dropped)});
    EXPECT_EQ(wrote(row.shown), outcome.output) << text(row.dropped);
    EXPECT_EQ(0, outcome.exitCode) << text(row.dropped);
    EXPECT_TRUE(fs::exists(row.made)) << text(row.dropped);
    fs::remove(row.made);
  }
}

// Started from a shell, the tool says how it is used and ends, as a script expects.
TEST_F(Tool, ShowsTheUsageWithoutArgumentsFromAShell) {
  Outcome outcome = run(kit / kToolName, {});
  EXPECT_EQ(kUsage, outcome.output);
  EXPECT_EQ(2, outcome.exitCode);
}

// The temporary file's name keeps within the file system's 255 bytes, and the run leaves
// nothing beside its output.
TEST_F(Tool, WritesAnOutputWhoseNameIsNearTheLimit) {
  const std::string name = std::string(240 - kExe.size(), 'n') + kExe;
  Outcome outcome = run(kit / kToolName, {text(patch), text(elsewhere / name)});
  EXPECT_EQ(wrote(at("elsewhere/" + name)), outcome.output);
  EXPECT_EQ(0, outcome.exitCode);
  EXPECT_EQ(std::vector<std::string>{name}, namesIn(elsewhere));
}

// What runs that were killed or lost power left (a marker no run holds, its temporary files of
// this output) goes; a live run's files, and temporary files of other outputs, stay.
TEST_F(Tool, RemovesWhatRunsCutShortLeftBesideItsOutput) {
  const fs::path folder = temp.path() / "out";
  fs::create_directories(folder);
  const std::uint32_t dead = 0x0badf00d, live = 0x600dcafe;
  const std::string deadTemporary = temporaryName("MyPatch" + kExe, std::uint64_t{dead} << 32);
  const std::string liveTemporary = temporaryName("MyPatch" + kExe, std::uint64_t{live} << 32 | 1);
  const std::string otherTemporary = temporaryName("Other" + kExe, std::uint64_t{dead} << 32);
  for (const std::string& name :
       {deadTemporary, liveTemporary, otherTemporary, runMarkerName(dead)})
    writeText(folder / name, "left over");
  auto held = platform::createRunMarker(text(folder / runMarkerName(live)));
  ASSERT_TRUE(held) << held.error().message();
  Outcome outcome = run(kit / kToolName, {text(patch), text(folder / ("MyPatch" + kExe))});
  platform::removeRunMarker(*held, text(folder / runMarkerName(live)));
  EXPECT_EQ(wrote(at("out/MyPatch" + kExe)), outcome.output);
  std::vector<std::string> kept{"MyPatch" + kExe, liveTemporary, otherTemporary};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, namesIn(folder));
}

#ifndef _WIN32
// Ctrl+C, a kill or a closed terminal while the installer is written: the temporary file goes,
// and the process ends as the signal ends it.
TEST_F(Tool, RemovesTheTemporaryOutputWhenInterrupted) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const fs::path folder = temp.path() / ("out" + std::to_string(signal));
    fs::create_directories(folder);
    auto writing = [&] { return !fs::is_empty(folder); };
    Launch launch{.input = Input::Closed, .captureErrors = true};
    launch.arguments = {text(fs::path(BIG_PATCH)), text(folder / "MyPatch")};
    Outcome outcome = runInterrupted(elsewhere, kit / kToolName, launch, writing, signal);
    EXPECT_EQ(signal, outcome.signal) << strsignal(signal);
    EXPECT_EQ(std::vector<std::string>{}, namesIn(folder)) << strsignal(signal);
  }
}
#endif

#ifdef _WIN32
// A quoted folder that ends in a backslash, as Windows completes one: the command line's
// reading takes \" for a quote in the name, which then swallows the output's argument.
TEST_F(Tool, SaysWhatAQuotedFolderThatEndsInABackslashDid) {
  const fs::path spaced = temp.path() / "My Patch";
  fs::copy(patch, spaced, fs::copy_options::recursive);
  Launch launch;
  launch.commandLine = "\"" + text(spaced) + "\\\" \"" + text(output) + "\"";
  Outcome outcome = run(kit / kToolName, {}, launch);
  EXPECT_EQ("pack_installer: error: the argument " + at("My Patch") + "\" " + at("MyPatch.exe") +
                " holds a quote: Windows takes \\\" at the end of a quoted folder for a quote in "
                "its name; write \"" +
                at("My Patch") + "\" without the last \\\n",
            outcome.output);
  EXPECT_EQ(1, outcome.exitCode);
  EXPECT_FALSE(fs::exists(output));
}

// Started from Explorer, the window is the tool's own and closes as it ends: what it said waits
// for Enter, after a drop, after an error and after a double-click, which explains the tool.
TEST_F(Tool, WaitsForEnterInAWindowOfItsOwn) {
  const std::string tool = text(kit / kToolName);
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string said;
    int exitCode;
  } rows[] = {
      {"a dropped folder", {text(patch)}, wrote(at("patch.exe")), 0},
      {"a dropped file",
       {text(patch / "www" / "data" / "System.json")},
       "pack_installer: error: " + at("patch/www/data/System.json") + ": not a folder\n",
       1},
      {"a double-click",
       {},
       "To make a player's installer, drop your patch folder (the one that holds www) onto "
       "pack_installer.exe.\n"
       "Or, in a command prompt: pack_installer.exe <patch folder> <output installer>; "
       "pack_installer.exe --help tells more.\n",
       2},
  };
  for (const Row& row : rows) {
    Launch launch{.captureErrors = true, .ownConsole = true};
    launch.arguments = row.arguments;
    Outcome outcome = masked(
        runHoldingKey(elsewhere, kit / kToolName, launch, kPrompt, std::chrono::milliseconds(300)));
    EXPECT_EQ(row.said + kPrompt, outcome.output) << row.what;
    EXPECT_TRUE(outcome.waitedForKey) << row.what;
    EXPECT_EQ(row.exitCode, outcome.exitCode) << row.what;
    fs::remove(temp.path() / "patch.exe");
  }
}

// The console that the tool shares with the shell that started it: here the harness's own,
// which Wine gives it only on a terminal (shared_console_test.sh runs these tests on one).
class SharedConsoleTool : public Tool {
 protected:
  void SetUp() override {
    if (!consoleMode()) GTEST_SKIP() << "needs a console: a start on a terminal";
    Tool::SetUp();
  }
};

// Ctrl+C while the installer is written: the temporary file goes, and the process ends as the
// system would end it.
TEST_F(SharedConsoleTool, RemovesTheTemporaryOutputOnCtrlC) {
  const fs::path folder = temp.path() / "out";
  fs::create_directories(folder);
  auto writing = [&] { return !fs::is_empty(folder); };
  Launch launch;
  launch.arguments = {text(fs::path(BIG_PATCH)), text(folder / "MyPatch.exe")};
  Outcome outcome = runInterruptedOnConsole(elsewhere, kit / kToolName, launch, writing);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), outcome.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, namesIn(folder));
}
#endif

}  // namespace
}  // namespace installer::harness
