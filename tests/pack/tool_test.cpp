// The packing tool's command line, as a team types it in a shell or drops a folder on the tool:
// the mix-ups it refuses, what it makes of a dropped folder, and what it leaves beside its output.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "common/run_files.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/pack/packing_tool.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Each mix-up is one line that says what to do, and nothing is written: the kit's stub and
// tool least of all, nor anything in the folders the arguments name.
TEST_F(Tool, RefusesEachMixUpInOneLineThatSaysWhatToDo) {
  const fs::path lonely = temp.path() / "lonely";  // a tool without its stub
  fs::create_directories(lonely);
  fs::copy_file(PACK_INSTALLER, lonely / kToolName);
  fs::create_directory(temp.path() / "folder");
#ifndef _WIN32
  // Files that are no stubs, a patch that must not be walked (Windows cannot hold its name), and
  // a game with a folder where the patch has a file.
  makeTree(temp.path() / "other", {{"not-a-stub", "text"}});
  makeTree(temp.path() / "unsafe", {{"CON.txt", "x"}});
  writeText(temp.path() / "file", "a file");
  fs::create_directories(temp.path() / "game" / "www" / "data" / "System.json");
#endif
  const std::string stubBytes = contentsOf(stub), toolBytes = contentsOf(kit / kToolName);
  const std::string isTheStub =
      ": is the installer stub, which every installer is made with; name the installer "
      "otherwise, for example MyPatch.exe";
  struct Row {
    const char* what;
    fs::path tool;
    std::vector<std::string> arguments;
    std::string said;
  } rows[] = {
      {"an empty patch folder",
       kit / kToolName,
       {"", utf8(output)},
       "an empty argument where the patch folder goes; give the folder to pack"},
      {"an empty output",
       kit / kToolName,
       {utf8(patch), ""},
       "an empty argument where the output installer goes; give the installer's file name, for "
       "example MyPatch.exe"},
      {"an empty stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", ""},
       "an empty argument after --stub; give the stub's file, or leave --stub out for "
       "installer_stub.exe beside pack_installer"},
      {"an empty make rule's file",
       kit / kToolName,
       {utf8(patch), utf8(output), "--depfile", ""},
       "an empty argument after --depfile; give the file to write the rule to"},
      {"an output folder that is not there",
       kit / kToolName,
       {utf8(patch), utf8(temp.path() / "no" / "MyPatch.exe")},
       at("no/MyPatch.exe") + ": there is no folder " + at("no") +
           " to write it in; make the folder first, or write the installer elsewhere"},
      {"the kit's stub for the output",
       kit / kToolName,
       {utf8(patch), utf8(stub)},
       at("kit/installer_stub.exe") + isTheStub},
      {"the stub given for the output",
       PACK_INSTALLER,
       {utf8(patch), utf8(stub), "--stub", utf8(stub)},
       at("kit/installer_stub.exe") + isTheStub},
      {"the kit's stub for the output, with another stub given",
       kit / kToolName,
       {utf8(patch), utf8(stub), "--stub", utf8(fs::path(INSTALLER_STUB))},
       at("kit/installer_stub.exe") + isTheStub},
      {"the tool for the output",
       kit / kToolName,
       {utf8(patch), utf8(kit / kToolName)},
       at("kit/" + kToolName) +
           ": is pack_installer itself, which every installer is made with; name the installer "
           "otherwise, for example MyPatch.exe"},
      {"no stub beside the tool",
       lonely / kToolName,
       {utf8(patch), utf8(output)},
       "no installer_stub.exe beside pack_installer in " + at("lonely") +
           ": put the kit's installer_stub.exe there, or give a stub with --stub <file>"},
#ifndef _WIN32
      // As the build machine's tool meets them, with its texts and files and the Linux stub.
      {"a missing folder",
       kit / kToolName,
       {utf8(temp.path() / "missing"), utf8(output), "--stub", utf8(stub)},
       at("missing") + ": No such file or directory"},
      {"a file for the folder",
       kit / kToolName,
       {utf8(temp.path() / "file"), utf8(output), "--stub", utf8(stub)},
       at("file") + ": not a folder"},
      {"the output inside the patch folder",
       kit / kToolName,
       {utf8(patch), utf8(patch / "www" / "installer"), "--stub", utf8(stub)},
       at("patch/www/installer") + ": lies inside the patch folder " + at("patch") +
           ", which would then carry it; write it elsewhere"},
      {"a missing stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(temp.path() / "nostub")},
       "open " + at("nostub") + ": No such file or directory"},
      {"a stub that is no executable",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(temp.path() / "other" / "not-a-stub")},
       at("other/not-a-stub") + ": not an installer stub"},
      {"another program as the stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", "/bin/true"},
       "/bin/true: not an installer stub"},
      {"a packed installer as the stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(fs::path(WALK_INSTALLER))},
       utf8(fs::path(WALK_INSTALLER)) +
           ": an installer that already carries a patch, not a stub; give the stub it was made "
           "from"},
      {"the tool itself, which holds the mark's text, as the stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(kit / kToolName)},
       at("kit/" + kToolName) + ": not an installer stub"},
      {"an endless file as the stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", "/dev/zero"},
       "/dev/zero: not an installer stub"},
      {"a folder as the stub",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(temp.path() / "folder")},
       at("folder") + ": a folder, not an installer stub"},
      {"a Linux stub for an installer named .exe",
       kit / kToolName,
       {utf8(patch), utf8(temp.path() / "installer.EXE"), "--stub", utf8(stub)},
       at("installer.EXE") + ": ends in .exe, but the stub " + at("kit/installer_stub.exe") +
           " makes a Linux installer; for Windows players give --stub installer_stub.exe, for "
           "Linux ones a name without .exe"},
      {"a Linux stub made a team's own",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(stub), "--name", "My patch"},
       at("kit/installer_stub.exe") +
           ": makes a Linux installer, which has no icon or Properties to show them; --icon, "
           "--name, --team, --version and --description are for the Windows stub, "
           "installer_stub.exe"},
      {"an empty name",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(stub), "--name", ""},
       "--name is empty; give its text"},
      {"a version that is none",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(stub), "--version", "1.2.65536"},
       "--version \"1.2.65536\": not one to four numbers joined by dots, each at most 65535, "
       "such as 1.2 or 1.2.3"},
      {"a folder for the output",
       kit / kToolName,
       {utf8(patch), utf8(temp.path() / "folder/"), "--stub", utf8(stub)},
       at("folder/") + ": is a folder; give the installer's file name, for example " +
           at("folder/MyPatch.exe")},
      {"a folder for the output, without a separator: refused before the walk",
       kit / kToolName,
       {utf8(temp.path() / "unsafe"), utf8(temp.path() / "folder"), "--stub", utf8(stub)},
       at("folder") + ": is a folder; give the installer's file name, for example " +
           at("folder/MyPatch.exe")},
      {"the working folder for the output",
       kit / kToolName,
       {utf8(patch), ".", "--stub", utf8(stub)},
       ".: is a folder; give the installer's file name, for example ./MyPatch.exe"},
      {"a folder that is not there for the output",
       kit / kToolName,
       {utf8(patch), utf8(temp.path() / "new/"), "--stub", utf8(stub)},
       at("new/") + ": names a folder; give the installer's file name, for example " +
           at("new/MyPatch.exe")},
      {"a game folder that is not there",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(stub), "--game", utf8(temp.path() / "nogame")},
       at("nogame") + ": not a folder"},
      {"a folder in the game where the patch has a file",
       kit / kToolName,
       {utf8(patch), utf8(output), "--stub", utf8(stub), "--game", utf8(temp.path() / "game")},
       at("game/www/data/System.json") + ": not a file"},
#endif
  };
  for (const Row& row : rows) {
    Outcome outcome = run(row.tool, row.arguments);
    EXPECT_EQ("pack_installer: error: " + row.said + "\n", outcome.output) << row.what;
    EXPECT_EQ(1, outcome.exitCode) << row.what;
    EXPECT_FALSE(fs::exists(output)) << row.what;
    EXPECT_TRUE(contentsOf(stub) == stubBytes) << row.what;
    EXPECT_TRUE(contentsOf(kit / kToolName) == toolBytes) << row.what;
    EXPECT_TRUE(fs::is_empty(temp.path() / "folder")) << row.what;
    EXPECT_FALSE(fs::exists(temp.path() / "new")) << row.what;
  }
}

// Started from a shell, the tool says how it is used and ends, as a script expects.
TEST_F(Tool, ShowsTheUsageWithoutArgumentsFromAShell) {
  Outcome outcome = run(kit / kToolName, {});
  EXPECT_EQ(kUsage, outcome.output);
  EXPECT_EQ(2, outcome.exitCode);
}

#ifndef _WIN32
// The Packer suite, the build machine's own tool, runs natively. A command line of the wrong
// shape is answered with the usage.
TEST_F(Packer, RefusesBadInputInOneLine) {
  makeTree(patch, {{"www/a.txt", "x"}});
  for (const std::vector<std::string>& wrong : {std::vector<std::string>{},
                                                {patch.string(), "a", "b"},
                                                {patch.string(), output.string(), "--stub"},
                                                {patch.string(), output.string(), "--icon"},
                                                {patch.string(), output.string(), "--game"},
                                                {patch.string(), output.string(), "--fast"}}) {
    Outcome run = packWith(wrong);
    EXPECT_EQ(kUsage, run.output);
    EXPECT_EQ(2, run.exitCode);
  }
}

TEST_F(Packer, AnswersHelpAndVersion) {
  Outcome help = packWith({"--help"});
  EXPECT_EQ(0, help.exitCode);
  EXPECT_TRUE(help.output.starts_with("usage: pack_installer <patch folder> [<output installer>]"))
      << help.output;
  Outcome version = packWith({"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_TRUE(std::regex_match(
      version.output, std::regex(R"(pack_installer \d+\.\d+\.\d+ \(payload format 4\)\n)")))
      << version.output;
}
#endif

// A folder dropped on the tool, which Explorer passes as its full path alone, in whatever
// folder: "<folder name>.exe" beside it, named by its full path.
TEST_F(Tool, MakesTheInstallerOfADroppedFolderBesideIt) {
  const fs::path spaced = temp.path() / "My Patch", japanese = temp.path() / pathOf("翻訳パッチ");
  fs::copy(patch, spaced, fs::copy_options::recursive);
  fs::copy(patch, japanese, fs::copy_options::recursive);
  struct Row {
    fs::path dropped;
    fs::path made;
    std::string shown;
  } rows[] = {
      {patch, temp.path() / ("patch" + kDropped), at("patch" + kDropped)},
      {utf8(patch) + std::string(1, platform::kPathStyle.separator),
       temp.path() / ("patch" + kDropped), at("patch" + kDropped)},
      {spaced, temp.path() / ("My Patch" + kDropped), "\"" + at("My Patch" + kDropped) + "\""},
      {japanese, fs::path(japanese) += kDropped, at("翻訳パッチ" + kDropped)},
  };
  for (const Row& row : rows) {
    Outcome outcome = run(kit / kToolName, {utf8(row.dropped)});
    EXPECT_EQ(wrote(row.shown), outcome.output) << utf8(row.dropped);
    EXPECT_EQ(0, outcome.exitCode) << utf8(row.dropped);
    EXPECT_TRUE(fs::exists(row.made)) << utf8(row.dropped);
    fs::remove(row.made);
  }
}

// The temporary file's name keeps within the file system's 255 bytes, and the run leaves
// nothing beside its output.
TEST_F(Tool, WritesAnOutputWhoseNameIsNearTheLimit) {
  const std::string name = std::string(240 - kExe.size(), 'n') + kExe;
  Outcome outcome = run(kit / kToolName, {utf8(patch), utf8(elsewhere / name)});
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
  auto held = platform::createRunMarker(utf8(folder / runMarkerName(live)));
  ASSERT_TRUE(held) << held.error().message();
  Outcome outcome = run(kit / kToolName, {utf8(patch), utf8(folder / ("MyPatch" + kExe))});
  platform::removeRunMarker(*held, utf8(folder / runMarkerName(live)));
  EXPECT_EQ(wrote(at("out/MyPatch" + kExe)), outcome.output);
  std::vector<std::string> kept{"MyPatch" + kExe, liveTemporary, otherTemporary};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, namesIn(folder));
}

}  // namespace
}  // namespace installer::harness
