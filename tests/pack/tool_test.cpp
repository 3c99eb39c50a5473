// The packing tool's command line, as a team types it in a shell or drops a folder on the tool:
// the mix-ups it refuses, what it makes of a dropped folder, and what it leaves beside its output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "common/run_files.h"
#include "tests/harness/files.h"
#include "tests/harness/pe_files.h"
#include "tests/harness/process.h"
#include "tests/pack/packing_tool.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// An icon file of four images of 5 MB that overlap, each a byte shorter than the one before.
std::string overlappingIcon() {
  auto le = [](std::uint32_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
    return bytes;
  };
  constexpr std::uint32_t kSize = 5 << 20;
  std::string file = le(0, 2) + le(1, 2) + le(4, 2);
  for (std::uint32_t i = 0; i < 4; ++i)
    file += std::string("\x20\x20\0\0", 4) + le(1, 2) + le(32, 2) + le(kSize - i, 4) +
            le(6 + 16 * 4, 4);
  std::string image = std::string("\x89PNG\r\n\x1A\n", 8);
  image.resize(kSize, 'p');
  return file + image;
}

// Each mix-up is one line that says what to do, and nothing is written: the kit's stub and
// tool least of all, nor anything in the folders the arguments name.
TEST_F(Tool, RefusesEachMixUpInOneLineThatSaysWhatToDo) {
  const fs::path lonely = temp.path() / "lonely";  // a tool without its stub
  fs::create_directories(lonely);
  fs::copy_file(PACK_INSTALLER, lonely / kToolName);
  fs::create_directory(temp.path() / "folder");
  // Patch folders laid out wrong, and copies of the game that the patch is not for.
  fs::create_directories(temp.path() / "nofile" / "empty");
  makeTree(temp.path() / "contents", {{"data/System.json", "{}"}, {"img/a.png", "a"}});
  makeTree(temp.path() / "beside", {{"www/data/System.json", "{}"}, {"img/a.png", "a"}});
  fs::create_directory(temp.path() / "emptygame");
  makeTree(temp.path() / "patched", {{"Game.exe", ""}, {"www/data/System.json", "{}"}});
  makeTree(temp.path() / "othergame", {{"Game.exe", ""}, {"www/index.html", "<html>"}});
  // Images that overlap, each whole, more than an icon file may hold.
  writeText(temp.path() / "overlapping.ico", overlappingIcon());
#ifndef _WIN32
  // Files that are no stubs, a patch that must not be walked (Windows cannot hold its name), and
  // a game with a folder where the patch has a file.
  makeTree(temp.path() / "other", {{"not-a-stub", "text"}});
  makeTree(temp.path() / "unsafe", {{"CON.txt", "x"}});
  writeText(temp.path() / "file", "a file");
  fs::create_directories(temp.path() / "game" / "www" / "data" / "System.json");
  writeText(temp.path() / "game" / "Game.exe", "");
#endif
  const std::string stubBytes = contentsOf(stub), toolBytes = contentsOf(kit / kToolName);
  const std::string noGame =
      ": holds no Game.exe beside a www folder, so it is no copy of the game; give --game the "
      "folder of your copy that holds Game.exe";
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
      {"a patch folder that holds no file",
       kit / kToolName,
       {utf8(temp.path() / "nofile"), utf8(output)},
       at("nofile") +
           ": holds no file, so its installer would install nothing; put the patch's files in "
           "it, laid out like the game folder (www/data/...)"},
      {"the contents of a www folder",
       kit / kToolName,
       {utf8(temp.path() / "contents"), utf8(output)},
       at("contents") +
           ": holds data and img, the contents of a www folder: put them into a folder named www "
           "inside it"},
      {"a folder of www's beside it",
       kit / kToolName,
       {utf8(temp.path() / "beside"), utf8(output)},
       at("beside") + ": img lies beside www, where the game never reads it: move it into www"},
      {"an empty folder for the game",
       kit / kToolName,
       {utf8(patch), utf8(output), "--game", utf8(temp.path() / "emptygame")},
       at("emptygame") + noGame},
      {"the patch folder for the game",
       kit / kToolName,
       {utf8(patch), utf8(output), "--game", utf8(patch)},
       at("patch") + noGame},
      {"the game's www folder for the game",
       kit / kToolName,
       {utf8(patch), utf8(output), "--game", utf8(temp.path() / "patched" / "www")},
       at("patched/www") + noGame},
      {"a copy of the game that holds the patch already",
       kit / kToolName,
       {utf8(patch), utf8(output), "--game", utf8(temp.path() / "patched")},
       at("patched") +
           ": already holds the patch's files: give --game a copy of the game as players have "
           "it, without the patch"},
      {"a game that holds none of the files the patch replaces",
       kit / kToolName,
       {utf8(patch), utf8(output), "--game", utf8(temp.path() / "othergame")},
       at("othergame") +
           ": holds none of the files the patch replaces: give --game the copy of the game the "
           "patch is made for, or leave --game out for a patch that only adds files"},
      {"a description longer than the version information holds",
       kit / kToolName,
       {utf8(patch), utf8(output), "--description", std::string(4097, 'd')},
       "--description is 4097 characters long, more than Windows' version information holds: "
       "give at most 4096"},
      {"an icon whose images overlap, more than an icon holds",
       kit / kToolName,
       {utf8(patch), utf8(temp.path() / "MyPatch.exe"), "--stub", utf8(windowsStub), "--icon",
        utf8(temp.path() / "overlapping.ico")},
       at("overlapping.ico") + ": its images come to more than any icon's (16 MB at most)"},
#ifdef _WIN32
      {"a name Windows cannot create for the output",
       kit / kToolName,
       {utf8(patch), utf8(temp.path()) + "\\a:b.exe"},  // "/" would take "a:" for a drive
       at("a:b.exe") +
           ": Windows cannot create \"a:b.exe\": it holds \":\"; name the installer otherwise, "
           "for example MyPatch.exe"},
      {"a device's name for the output",
       kit / kToolName,
       {utf8(patch), utf8(temp.path() / "con.exe")},
       at("con.exe") +
           ": Windows cannot create \"con.exe\": the name is reserved for a device; name the "
           "installer otherwise, for example MyPatch.exe"},
#else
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
    EXPECT_FALSE(fs::exists(temp.path() / "MyPatch.exe")) << row.what;
    EXPECT_TRUE(contentsOf(stub) == stubBytes) << row.what;
    EXPECT_TRUE(contentsOf(kit / kToolName) == toolBytes) << row.what;
    EXPECT_TRUE(fs::is_empty(temp.path() / "folder")) << row.what;
    EXPECT_FALSE(fs::exists(temp.path() / "new")) << row.what;
  }
}

// A file in the output's place is replaced only when it is an installer the tool made: the
// game's own program, a team's icon or notes, a stub, an installer cut short stay as they are.
TEST_F(Tool, NeverReplacesAFileThatIsNoInstaller) {
  makeTree(temp.path() / "game", {{"Game.exe", "the game's program"}, {"www/index.html", "<"}});
  writeText(temp.path() / "team-icon.ico", "the team's icon");
  writeText(temp.path() / "notes.json", "{\"notes\": 1}");
  fs::copy_file(windowsStub, temp.path() / "other-stub.exe");
  const fs::path installer = temp.path() / "MyPatch.exe";
  const std::vector<std::string> packing = {utf8(patch), utf8(installer), "--stub",
                                            utf8(windowsStub)};
  ASSERT_EQ(0, run(kit / kToolName, packing).exitCode);
  writeText(temp.path() / "cut.exe", contentsOf(installer).substr(0, fs::file_size(installer) - 1));
  const std::string notReplaced =
      ": is there, and is no installer that pack_installer made, so it is not replaced; name "
      "the installer otherwise, for example MyPatch.exe";
  for (const char* name :
       {"game/Game.exe", "team-icon.ico", "notes.json", "other-stub.exe", "cut.exe"}) {
    const fs::path there = temp.path() / fs::path(name).make_preferred();
    const std::string before = contentsOf(there);
    Outcome outcome = run(kit / kToolName, {utf8(patch), utf8(there), "--stub", utf8(windowsStub)});
    EXPECT_EQ("pack_installer: error: " + at(name) + notReplaced + "\n", outcome.output);
    EXPECT_EQ(1, outcome.exitCode) << name;
    EXPECT_TRUE(contentsOf(there) == before) << name;
  }
  // An installer the tool made is replaced, by one of the patch as it is now.
  const std::string first = contentsOf(installer);
  makeTree(patch, {{"www/data/Map001.json", "{}"}});
  Outcome again = run(kit / kToolName, packing);
  EXPECT_EQ(wrote(at("MyPatch.exe"), "2 files"), again.output);
  EXPECT_FALSE(contentsOf(installer) == first);
  // So is one that an earlier version of the tool made, of a payload format this one does not
  // read: its stub's mark names another format.
  const std::string current = contentsOf(installer);
  const std::string mark = "patch installer stub, payload format ";
  std::string earlier = current;
  earlier[earlier.find(mark) + mark.size()] = '5';
  writeText(installer, earlier);
  Outcome overEarlier = run(kit / kToolName, packing);
  EXPECT_EQ(wrote(at("MyPatch.exe"), "2 files"), overEarlier.output);
  EXPECT_TRUE(contentsOf(installer) == current);
}

// With --undo the output's name is also the restore installer's, "Restore <name>", which the
// player's system must be able to create and the installer's check of its table take.
TEST_F(Tool, RefusesAnOutputNameThatItsRestoreInstallerCannotHave) {
  const std::string tooLong =
      ": too long for the name of its restore installer, which adds \"Restore \" and may add "
      "\" (2)\"; name the installer in at most ";
  std::string japanese;  // 81 characters of 3 bytes each
  for (int i = 0; i < 81; ++i) japanese += "あ";
  struct Row {
    fs::path stub;
    std::string name;
    std::string said;  // the refusal, or where it packs the name as shown
    bool packs = false;
  } rows[] = {
      {windowsStub, std::string(238, 'n') + ".exe",
       at(std::string(238, 'n') + ".exe") + tooLong + "237 characters before \".exe\""},
      {windowsStub, std::string(237, 'n') + ".exe", at(std::string(237, 'n') + ".exe"), true},
      {windowsStub, "..exe",
       at("..exe") + ": names no restore installer; give the installer a name, for example "
                     "MyPatch.exe"},
#ifndef _WIN32
      // The Linux tool's, for Windows players too: the Windows tool refuses these names earlier,
      // as Windows cannot create them.
      {windowsStub, "Sakura: English patch.exe",
       "\"" + at("Sakura: English patch.exe") +
           "\": holds \":\", which the name of its restore installer, \"Restore Sakura: English "
           "patch.exe\", cannot hold on Windows; name the installer without it, for example "
           "\"Sakura English patch.exe\""},
      {windowsStub, "What?.exe",
       "\"" + at("What?.exe") +
           "\": holds \"?\", which the name of its restore installer, \"Restore What?.exe\", "
           "cannot hold on Windows; name the installer without it, for example What.exe"},
      {windowsStub, "\xff.exe",
       "\"" + at("\\xff.exe") +
           "\": not valid UTF-8, which Windows needs for the name of its restore installer; name "
           "the installer in UTF-8"},
      {stub, "Sakura: English patch",
       "\"" + at("Sakura: English patch") +
           "\": holds \":\", which the name of its restore installer, \"Restore Sakura: English "
           "patch\", cannot hold; name the installer without it, for example \"Sakura English "
           "patch\""},
      {stub, "What?", "\"" + at("What?") + "\"", true},
      {stub, japanese, at(japanese) + tooLong + "241 bytes of UTF-8"},
#endif
  };
  for (const Row& row : rows) {
    const fs::path installer = temp.path() / pathOf(row.name);
    Outcome outcome =
        run(kit / kToolName, {utf8(patch), utf8(installer), "--undo", "--stub", utf8(row.stub)});
    if (row.packs) {
      EXPECT_EQ(wrote(row.said), outcome.output);
      EXPECT_EQ(0, outcome.exitCode) << row.name;
      fs::remove(installer);
      continue;
    }
    EXPECT_EQ("pack_installer: error: " + row.said + "\n", outcome.output);
    EXPECT_EQ(1, outcome.exitCode) << row.name;
    EXPECT_FALSE(fs::exists(installer)) << row.name;
  }
}

// The images of an icon file, in its directory's order, each with its entry but the offset.
struct IconImage {
  std::string fields, bytes;
};

std::vector<IconImage> imagesOfIcon(const std::string& ico) {
  auto number = [&](size_t at, size_t size) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
      value |= std::uint32_t{static_cast<unsigned char>(ico[at + i])} << (8 * i);
    return value;
  };
  std::vector<IconImage> images;
  for (std::uint32_t i = 0; i < number(4, 2); ++i) {
    const size_t entry = 6 + 16 * i;
    images.push_back(
        {ico.substr(entry, 12), ico.substr(number(entry + 12, 4), number(entry + 8, 4))});
  }
  return images;
}

// The icon as the installer's resources show it to Explorer: each entry of the group with the
// image of the icon resource that its id names.
std::vector<IconImage> shownIcon(const std::string& installer) {
  const std::vector<PeResource> resources = resourcesOf(installer);
  auto find = [&](std::uint32_t type, std::uint32_t id) {
    for (const PeResource& r : resources) {
      if (r.type == type && r.id == id) return r.bytes;
    }
    return std::string("none");
  };
  const std::string group = find(14, 1);  // RT_GROUP_ICON
  std::vector<IconImage> shown;
  const std::size_t count =
      static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 14 * i;
    const std::uint32_t id = static_cast<unsigned char>(group[entry + 12]) |
                             static_cast<unsigned char>(group[entry + 13]) << 8;
    shown.push_back({group.substr(entry, 12), find(3, id)});  // RT_ICON
  }
  return shown;
}

// A Windows installer's PE checksum is the whole file's, as a scanner reckons it, made the
// team's own or not; with the team's icon, Explorer finds each of the icon file's images where
// the icon group points, also where several entries share one image.
TEST_F(Tool, MakesAWindowsInstallerWhoseChecksumAndIconHold) {
  const std::string team = contentsOf(std::filesystem::path(TEAM_ICON));
  std::string shared = team;  // its two entries naming the first image
  shared.replace(6 + 16 + 8, 8, team.substr(6 + 8, 8));
  writeText(temp.path() / "shared.ico", shared);
  struct Row {
    const char* what;
    std::vector<std::string> options;
    std::string ico;
  } rows[] = {
      {"as the stub has it", {}, ""},
      {"with the team's names", {"--name", "Sakura", "--team", "Sakura Translations"}, ""},
      {"with the team's icon", {"--icon", utf8(fs::path(TEAM_ICON))}, team},
      {"with an icon whose entries share an image",
       {"--icon", utf8(temp.path() / "shared.ico")},
       shared},
  };
  const fs::path installer = temp.path() / "MyPatch.exe";
  for (const Row& row : rows) {
    std::vector<std::string> arguments = {utf8(patch), utf8(installer), "--stub",
                                          utf8(windowsStub)};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    ASSERT_EQ(0, run(kit / kToolName, arguments).exitCode) << row.what;
    const std::string bytes = contentsOf(installer);
    EXPECT_EQ(checksumOfWholeFile(bytes), recordedChecksum(bytes)) << row.what;
    if (row.ico.empty()) continue;
    const std::vector<IconImage> expected = imagesOfIcon(row.ico), shown = shownIcon(bytes);
    ASSERT_EQ(expected.size(), shown.size()) << row.what;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(expected[i].fields == shown[i].fields) << row.what << ": entry " << i;
      EXPECT_TRUE(expected[i].bytes == shown[i].bytes) << row.what << ": image " << i;
    }
  }
}

// Started from a shell, the tool says how it is used and ends, as a script expects.
TEST_F(Tool, ShowsTheUsageWithoutArgumentsFromAShell) {
  Outcome outcome = run(kit / kToolName, {});
  EXPECT_EQ(kUsage, outcome.output);
  EXPECT_EQ(2, outcome.exitCode);
}

// A command line of the wrong shape: what is wrong in one line, then the usage, every option in
// it.
TEST_F(Tool, NamesTheArgumentThatIsWrongAndShowsEveryOption) {
  struct Row {
    std::vector<std::string> arguments;
    std::string said;
  } rows[] = {
      {{"--gmae", "x", utf8(patch)},
       "--gmae: not an option of pack_installer; each one is listed below"},
      {{utf8(patch), utf8(output), "--fast"},
       "--fast: not an option of pack_installer; each one is listed below"},
      {{utf8(patch), utf8(output), "--team"}, "--team needs its value after it: --team <team>"},
      {{utf8(patch), utf8(output), "--stub"}, "--stub needs its value after it: --stub <file>"},
      {{utf8(patch), utf8(output), "--icon"}, "--icon needs its value after it: --icon <file.ico>"},
      {{utf8(patch), utf8(output), "--game", "--undo"},
       "--game needs its value after it: --game <folder>"},
      {{"--name", "--version", "1.2", utf8(patch)},
       "--name needs its value after it: --name <patch name>"},
      {{"--undo"}, "no patch folder given: name the folder to pack first"},
      {{"My", "Patch", "MyPatch.exe"},
       "the argument MyPatch.exe is one too many: give the patch folder and at most the output "
       "installer, and put quotes around a name with spaces"},
  };
  for (const Row& row : rows) {
    Outcome outcome = run(kit / kToolName, row.arguments);
    EXPECT_EQ("pack_installer: error: " + row.said + "\n" + kUsage, outcome.output) << row.said;
    EXPECT_EQ(2, outcome.exitCode) << row.said;
    EXPECT_FALSE(fs::exists(output)) << row.said;
  }
}

// The installer's version given first, before the folder: it is the installer's, not a question
// for the tool's own.
TEST_F(Tool, TakesAVersionGivenBeforeTheFolderForTheInstallers) {
  const fs::path installer = temp.path() / "MyPatch.exe";
  Outcome outcome = run(kit / kToolName, {"--version", "1.2", utf8(patch), utf8(installer),
                                          "--stub", utf8(windowsStub)});
  EXPECT_EQ(wrote(at("MyPatch.exe")), outcome.output);
  EXPECT_EQ(0, outcome.exitCode);
  // "1.2" in UTF-16 and its end, as the version information's strings hold it.
  EXPECT_NE(std::string::npos, contentsOf(installer).find(std::string("1\0.\0"
                                                                      "2\0\0\0",
                                                                      8)));
}

#ifndef _WIN32
TEST_F(Packer, AnswersHelpAndVersion) {
  Outcome help = packWith({"--help"});
  EXPECT_EQ(0, help.exitCode);
  EXPECT_TRUE(help.output.starts_with("usage: pack_installer <patch folder> [<output installer>]"))
      << help.output;
  Outcome version = packWith({"--version"});
  EXPECT_EQ(0, version.exitCode);
  EXPECT_TRUE(std::regex_match(
      version.output, std::regex(R"(pack_installer \d+\.\d+\.\d+ \(payload format 6\)\n)")))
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

// Numbered lines, which level 19 gets through quickly.
std::string numberedLines(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + "\n";
  return text;
}

// zstd's workers take the stream in jobs of one size, each starting with the bytes before it,
// however many workers there are: on one processor, on two and on all the machine gives, the tool
// makes the same installer, for a release and with --quick. The text takes several jobs, and the
// picture a frame of its own at another level.
TEST_F(Tool, MakesTheSameInstallerOnAnyNumberOfProcessors) {
  makeTree(patch, {{"www/data/Map001.json", numberedLines(10 << 20)},
                   {"www/img/pictures/a.png", pictureLike(3 << 20, 11)}});
  for (const char* effort : {"", "--quick"}) {
    std::string first;
    for (int processors : {1, 2, 0}) {
      std::vector<std::string> arguments{utf8(patch), utf8(output)};
      if (*effort) arguments.push_back(effort);
      Launch launch;
      launch.processors = processors;
      Outcome outcome = run(kit / kToolName, arguments, launch);
      ASSERT_EQ(0, outcome.exitCode) << outcome.output;
      const std::string made = contentsOf(output);
      if (processors == 1) first = made;
      EXPECT_TRUE(made == first) << effort << " on " << processors << " processors";
    }
  }
}

// By default the tool packs for a release, at a level that takes far more away than --quick's:
// of the sample's data files (2 MB of JSON), zstd -1 leaves 210 KB and zstd -19 half of that.
TEST_F(Tool, PacksForAReleaseUnlessQuick) {
  fs::remove_all(patch / "www" / "data");
  fs::copy(fs::path(SAMPLE_PATCH) / "www" / "data", patch / "www" / "data");
  const std::uint64_t stubSize = fs::file_size(stub);
  std::uint64_t release = 0, quick = 0;
  for (const char* effort : {"", "--quick"}) {
    std::vector<std::string> arguments{utf8(patch), utf8(output)};
    if (*effort) arguments.push_back(effort);
    Outcome outcome = run(kit / kToolName, arguments);
    ASSERT_EQ(0, outcome.exitCode) << outcome.output;
    (*effort ? quick : release) = fs::file_size(output) - stubSize;
  }
  EXPECT_LT(release, quick * 3 / 4) << release << " against " << quick;
}

}  // namespace
}  // namespace installer::harness
