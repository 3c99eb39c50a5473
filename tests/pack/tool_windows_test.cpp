// The packing tool as Windows starts it: a command line that Windows reads its own way, a start
// from Explorer in a window of its own, and Ctrl+C on the console it shares with a shell.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/pe_files.h"
#include "tests/harness/process.h"
#include "tests/pack/packing_tool.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

const std::string kPrompt = "Press Enter to close this window.";

// A quoted folder that ends in a backslash, as Windows completes one: the command line's
// reading takes \" for a quote in the name, which then swallows the output's argument.
TEST_F(Tool, SaysWhatAQuotedFolderThatEndsInABackslashDid) {
  const fs::path spaced = temp.path() / "My Patch";
  fs::copy(patch, spaced, fs::copy_options::recursive);
  Launch launch;
  launch.commandLine = "\"" + utf8(spaced) + "\\\" \"" + utf8(output) + "\"";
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
  struct Row {
    const char* what;
    std::vector<std::string> arguments;
    std::string said;
    int exitCode;
  } rows[] = {
      {"a dropped folder", {utf8(patch)}, wrote(at("patch.exe")), 0},
      {"a dropped file",
       {utf8(patch / "www" / "data" / "System.json")},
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

// Several items dropped together, which Explorer passes in an order of its own: the folder is
// packed beside itself as a lone drop is, an icon among them is the installer's, and every other
// file is named and stays as it is. Nothing is packed from a drop with no folder or several.
TEST_F(Tool, PacksTheFolderOfADropOfSeveralItems) {
  const fs::path icon = temp.path() / "team-icon.ico", notes = temp.path() / "notes.json";
  fs::copy_file(fs::path(TEAM_ICON), icon);
  writeText(notes, "{\"notes\": 1}");
  fs::create_directory(temp.path() / "other");
  const std::string iconUsed =
      "pack_installer: warning: " + at("team-icon.ico") +
      ": dropped with the patch folder, so it is the installer's icon, as --icon makes it\n";
  const std::string notesLeft = "pack_installer: warning: " + at("notes.json") +
                                ": dropped with the patch folder, and not packed: the "
                                "installer holds what the folder holds\n";
  const std::string teamImage = contentsOf(icon).substr(0x26, 0x468);  // its first image
  struct Row {
    const char* what;
    std::vector<fs::path> dropped;
    std::string said;
    int exitCode;
    bool teamIcon = false;
  } rows[] = {
      {"the folder and its icon", {patch, icon}, iconUsed + wrote(at("patch.exe")), 0, true},
      {"the icon and the folder", {icon, patch}, iconUsed + wrote(at("patch.exe")), 0, true},
      {"the folder and a file", {patch, notes}, notesLeft + wrote(at("patch.exe")), 0},
      {"a file, the folder and its icon",
       {notes, patch, icon},
       notesLeft + iconUsed + wrote(at("patch.exe")),
       0,
       true},
      {"two folders",
       {patch, temp.path() / "other"},
       "pack_installer: error: " + at("patch") + " and " + at("other") +
           ": folders dropped together; drop one patch folder at a time\n",
       1},
      {"files alone",
       {notes, icon},
       "pack_installer: error: none of the items dropped together is a folder: drop your patch "
       "folder (the one that holds www), alone or with its icon\n",
       1},
  };
  for (const Row& row : rows) {
    Launch launch{.captureErrors = true, .ownConsole = true};
    for (const fs::path& item : row.dropped) launch.arguments.push_back(utf8(item));
    Outcome outcome = masked(
        runHoldingKey(elsewhere, kit / kToolName, launch, kPrompt, std::chrono::milliseconds(300)));
    EXPECT_EQ(row.said + kPrompt, outcome.output) << row.what;
    EXPECT_EQ(row.exitCode, outcome.exitCode) << row.what;
    const fs::path made = temp.path() / "patch.exe";
    EXPECT_EQ(row.exitCode == 0, fs::exists(made)) << row.what;
    const std::vector<PeResource> resources = resourcesOf(contentsOf(made));
    const bool hasTeamImage =
        std::any_of(resources.begin(), resources.end(),
                    [&](const PeResource& r) { return r.type == 3 && r.bytes == teamImage; });
    EXPECT_EQ(row.teamIcon, hasTeamImage) << row.what;
    EXPECT_EQ("{\"notes\": 1}", contentsOf(notes)) << row.what;
    EXPECT_TRUE(contentsOf(icon) == contentsOf(fs::path(TEAM_ICON))) << row.what;
    fs::remove(made);
  }
  // A folder and the installer made of it, as a shortcut that names both passes them: that
  // installer is replaced.
  ASSERT_EQ(0, run(kit / kToolName, {utf8(patch)}).exitCode);
  Launch launch{.captureErrors = true, .ownConsole = true};
  launch.arguments = {utf8(patch), utf8(temp.path() / "patch.exe")};
  Outcome outcome = masked(
      runHoldingKey(elsewhere, kit / kToolName, launch, kPrompt, std::chrono::milliseconds(300)));
  EXPECT_EQ(wrote(at("patch.exe")) + kPrompt, outcome.output);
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
  launch.arguments = {utf8(fs::path(BIG_PATCH)), utf8(folder / "MyPatch.exe")};
  Outcome outcome = runInterruptedOnConsole(elsewhere, kit / kToolName, launch, writing);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), outcome.exitCode);
  EXPECT_EQ(std::vector<std::string>{}, namesIn(folder));
}

}  // namespace
}  // namespace installer::harness
