// End to end: the built installers, run in temporary game folders.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <thread>
#else
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <vector>

#include "common/payload/appended_tree.h"
#include "common/payload/bytes_hash.h"
#include "common/payload/file_digest.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "tests/harness/process.h"
#include "tests/harness/system_texts.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Every path below `root`, relative to it and '/'-separated, with its contents ("/" for a
// folder).
using Disk = std::map<std::string, std::string>;

const std::string kSeparator(1, platform::kPathStyle.separator);
#ifdef _WIN32
const std::string kExecutableSuffix = ".exe";
#else
const std::string kExecutableSuffix;
#endif

// Paths and UTF-8 texts converted explicitly: on Windows a plain char string would be taken
// for the ANSI code page.
std::string utf8(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

fs::path pathOf(std::string_view utf8Text) {
  return fs::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}

// The C library's file calls on Windows stop at 260 characters too, unless given the "\\?\"
// form of the absolute path; its folder listing stops there always.
fs::path withoutLengthLimit(const fs::path& path) {
#ifdef _WIN32
  return L"\\\\?\\" + fs::absolute(path).make_preferred().native();
#else
  return path;
#endif
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

Disk diskOf(const fs::path& root) {
  Disk disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    disk[utf8(fs::relative(entry.path(), root))] =
        entry.is_directory() ? "/" : contentsOf(entry.path());
  }
  return disk;
}

// The installed names of the fixtures' percent-named files, written out rather than decoded by
// the code under test.
const std::map<std::string, std::string> kInstalledNames = {
    {"%41+b.txt", "A b.txt"},
    {"%61%2Fb.txt", "a/b.txt"},
    {"%E2%80%BB%E5%85%A8%E5%9B%9E%E6%83%B3%E8%A7%A3%E9%94%81%E6%96%B9%E6%B3%95%E2%80%BB.txt",
     "\u203b\u5168\u56de\u60f3\u89e3\u9501\u65b9\u6cd5\u203b.txt"},
};

// The disk an install of `patch` adds: decoded names, no litter, no folders without files.
Disk installedFrom(const fs::path& patch) {
  Disk disk;
  for (auto it = fs::recursive_directory_iterator(patch); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = utf8(it->path().filename());
    if (name.starts_with('.') || name == "Thumbs.db") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) continue;
    fs::path parent = fs::relative(it->path().parent_path(), patch);
    std::string installed = name;
    if (name.starts_with('%')) {
      auto known = kInstalledNames.find(name);
      if (known == kInstalledNames.end()) {
        ADD_FAILURE() << "no installed name written out for " << name;
        continue;
      }
      installed = known->second;
    }
    fs::path target = (parent / pathOf(installed)).lexically_normal();
    disk[utf8(target)] = contentsOf(it->path());
    for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      disk[utf8(folder)] = "/";
    }
  }
  return disk;
}

// What a failed write could leave behind: its temporary file is hidden.
Disk hiddenEntries(const Disk& disk) {
  Disk hidden;
  for (const auto& [path, contents] : disk) {
    if (fs::path(path).filename().string().starts_with('.')) hidden[path] = contents;
  }
  return hidden;
}

std::string masked(const std::string& output) {
  static const std::regex stamp("\x1b\\[0;0;36m\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\x1b\\[0m");
  return std::regex_replace(output, stamp, "TIME");
}

// `text` as a regular expression that matches just it.
std::string quoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The number of the one line of `file` that holds `text`; 0 when none or several do.
int lineOf(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  int found = 0, number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(text) == std::string::npos) continue;
    if (found) return 0;
    found = number;
  }
  return found;
}

// A frame of a stack text: function, line feed, tab, "file:line +0x<offset>", line feed.
const std::string kFrame = R"(([^\n]+)\n\t([^\n]+):(\d+) \+0x[0-9a-f]+\n)";

// The masked output with each stack text summed up as "STACK", then " | function file" for
// each frame down to main: the start-up frames below main differ from system to system.
std::string shown(const std::string& output) {
  static const std::regex stack("(?:" + kFrame + ")+");
  static const std::regex frame(kFrame);
  std::string text = masked(output), result;
  std::sregex_iterator it(text.begin(), text.end(), stack), end;
  size_t done = 0;
  for (; it != end; ++it) {
    result += text.substr(done, it->position() - done) + "STACK";
    std::string stackText = it->str();
    for (std::sregex_iterator f(stackText.begin(), stackText.end(), frame); f != end; ++f) {
      result += " | " + (*f)[1].str() + " " + (*f)[2].str();
      if ((*f)[1] == "main") break;
    }
    result += "\n";
    done = it->position() + it->length();
  }
  return result + text.substr(done);
}

// How shown() sums up the stack of a failure met `levels` deep in the walk of the tree.
std::string walkStack(int levels) {
  std::string text = "STACK";
  for (int i = 0; i < levels; ++i) text += " | installer::releaseFile installer/main.cpp";
  return text + " | main installer/main.cpp\n";
}

std::string info(const std::string& text) {
  return "TIME \x1b[0;0;34mINFO\x1b[0m [Installer] " + text + "\n";
}

std::string error(const std::string& text) {
  return "TIME \x1b[0;0;31mERROR\x1b[0m [Installer] " + text + "\n";
}

const std::string kPrompt = info("Press any key to exit...");
const std::string kSuccess = info("pathch installation completed successfully!") + kPrompt;

// What shown() makes of a run that failed `levels` deep in the walk: the failure record, whose
// first line ends with the error's message and one space, its stack, and the exit prompt.
std::string failedAt(const std::string& record, int levels) {
  return error(record + " ") + walkStack(levels) + kPrompt;
}

// A temporary game folder: "game" inside a folder of its own, so that a file written outside
// the game folder would be seen.
class GameFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game.parent_path());
    fs::create_directory(game);
    writeText(game / "Game.exe", "");
    fs::create_directory(game / "www");
    before = diskOf(game);
  }

  Disk installedOver(const fs::path& patch) {
    Disk disk = before;
    for (auto& [path, contents] : installedFrom(patch)) disk[path] = contents;
    return disk;
  }

  TempFolder temp;
  fs::path game = temp.path() / "game";
  Disk before;
};

// The game folder's own path reaches the system only as the working directory; a folder name
// that the ANSI code page cannot hold must not matter.
class GameInAJapaneseFolder : public GameFolder {
 protected:
  GameInAJapaneseFolder() { game = temp.path() / pathOf("ゲームの置き場") / "game"; }
};

TEST_F(GameFolder, InstallsEveryFileUnderItsInstalledName) {
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  Disk expected = installedOver(WALK_PATCH);
  EXPECT_EQ(expected, diskOf(game));
  // The names the walk must get right, spelled out.
  EXPECT_EQ("A space\n", expected["A b.txt"]);
  EXPECT_EQ("x in %41\n", expected["%41/x.txt"]);
  EXPECT_EQ("b in a\n", expected["a/b.txt"]);
  EXPECT_EQ("hundred\n", expected["100%.txt"]);
  EXPECT_EQ(0u, expected.count("nofiles"));
  EXPECT_EQ(0u, expected.count(".DS_Store"));
}

TEST_F(GameFolder, SecondRunRewritesEveryFile) {
  ASSERT_EQ(0, runIn(game, WALK_INSTALLER).exitCode);
  writeText(game / "dir" / "inner.txt", "changed by the player");
  writeText(game / "a.txt", "");
  Outcome again = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(again.output));
  EXPECT_EQ(0, again.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
}

TEST_F(GameFolder, InstallsTheSamplePatch) {
  Outcome run = runIn(game, SAMPLE_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  Disk disk = diskOf(game);
  EXPECT_EQ(installedOver(SAMPLE_PATCH), disk);
  size_t files = 0;
  for (const auto& [path, contents] : disk) files += contents != "/";
  EXPECT_EQ(68u + 1, files);  // and the game's own Game.exe
  EXPECT_EQ(197u, disk["\u203b\u5168\u56de\u60f3\u89e3\u9501\u65b9\u6cd5\u203b.txt"].size());
}

TEST_F(GameInAJapaneseFolder, InstallsTheSamplePatch) {
  Outcome run = runIn(game, SAMPLE_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(SAMPLE_PATCH), diskOf(game));
}

// The stack is read from the installer's own file, opened by the path it was started from: a
// path that went through the ANSI code page would open nothing, and the stack would be empty.
TEST_F(GameInAJapaneseFolder, ShowsTheStackOfAnInstallerStartedFromIt) {
  const fs::path installer = game / fs::path(LEVEL_INSTALLER).filename();
  fs::copy_file(LEVEL_INSTALLER, installer);
  fs::create_directory(game / "f10.txt");
  Outcome run = runIn(game, installer);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: f10.txt open f10.txt: ") + kFolderInTheWay,
               1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
}

#ifdef _WIN32
// Made a team's own, the installer's resources were rewritten and the sections after them moved:
// it installs, and an error's stack is still read from its debug information.
TEST_F(GameFolder, InstallsAndShowsItsStacksWhenMadeATeamsOwn) {
  Outcome run = runIn(game, VERSIONED_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  fs::remove_all(game);
  SetUp();
  fs::create_directory(game / "a.txt");
  Outcome failed = runIn(game, VERSIONED_INSTALLER);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: a.txt open a.txt: ") + kFolderInTheWay, 1),
      shown(failed.output));
  EXPECT_EQ(1, failed.exitCode);
}
#endif

// Old Windows calls stop at 260 characters for a file's path and 248 for a folder's.
TEST_F(GameFolder, InstallsBelowAPathLongerThanTheOldWindowsLimit) {
  Outcome run = runIn(game, LONG_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  std::string part;  // as the build names the fixture's folders
  for (int i = 0; i < 12; ++i) part += "長い名前の絵";
  const fs::path picture =
      game / pathOf("www/img/pictures/" + part + "1/" + part + "2/" + part + "3/" + part + "4.png");
  EXPECT_GT(picture.native().size(), 260u);
  EXPECT_GT(picture.parent_path().native().size(), 248u);
  EXPECT_EQ("picture\n", contentsOf(withoutLengthLimit(picture)));
}

TEST_F(GameFolder, InstallsNamesThatNeedEscapingInTheBuild) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold quotes, '?', tabs or line feeds; "
                  "StopsAtANameWindowsCannotHold shows what happens to them there";
#endif
  Outcome run = runIn(game, NAMES_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(installedOver(NAMES_PATCH), diskOf(game));
  EXPECT_EQ("quote", contentsOf(game / "quote\"mark.txt"));
  EXPECT_EQ("newline", contentsOf(game / "new\nline.txt"));
  EXPECT_EQ("hex", contentsOf(game / "x\\x41.txt"));
  EXPECT_EQ("octal", contentsOf(game / "o\\101?.txt"));
}

#ifdef _WIN32
// A name that the build machine could hold: the install stops there, nothing of it written, and
// the record shows the name exactly as it was stored.
TEST_F(GameFolder, StopsAtANameWindowsCannotHold) {
  Outcome run = runIn(game, NAMES_INSTALLER);
  EXPECT_EQ(failedAt(std::string("Failed to write patch file: new\nline.txt open new\nline.txt: ") +
                         kInvalidName,
                     1),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}
#endif

TEST_F(GameFolder, AcceptsAnyKindOfEntryAsTheMarkers) {
  fs::remove(game / "Game.exe");
  fs::create_directory(game / "Game.exe");
  fs::remove(game / "www");
  writeText(game / "www", "");
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
}

TEST_F(GameFolder, RefusesAFolderThatIsNotAGame) {
  struct Case {
    const char* what;
    bool gameExe, www;
  } cases[] = {
      {"neither", false, false}, {"only Game.exe", true, false}, {"only www", false, true}};
  for (const Case& c : cases) {
    TempFolder folder;
    if (c.gameExe) writeText(folder.path() / "Game.exe", "");
    if (c.www) fs::create_directory(folder.path() / "www");
    Disk untouched = diskOf(folder.path());
    Outcome run = runIn(folder.path(), WALK_INSTALLER);
    EXPECT_EQ(error("This program must be run in the game directory!") + kPrompt,
              masked(run.output))
        << c.what;
    EXPECT_EQ(1, run.exitCode) << c.what;
    EXPECT_EQ(untouched, diskOf(folder.path())) << c.what;
  }
}

TEST_F(GameFolder, EndsTheKeyWaitOnAnyInput) {
  for (Input input : {Input::Closed, Input::Empty, Input::OneByte}) {
    Outcome run = runIn(game, WALK_INSTALLER, input);
    EXPECT_EQ(kSuccess, masked(run.output));
    EXPECT_EQ(0, run.exitCode);
  }
  Outcome held = runHoldingKey(game, WALK_INSTALLER, std::chrono::milliseconds(300));
  EXPECT_TRUE(held.waitedForKey);
  EXPECT_EQ(kSuccess, masked(held.output));
  EXPECT_EQ(0, held.exitCode);
}

// The files before it were written to their temporary files only: the game is left as it was.
TEST_F(GameFolder, StopsAtAFileThatCannotBeWrittenAndWritesNothing) {
  fs::create_directory(game / "f10.txt");
  const Disk untouched = diskOf(game);
  Outcome run = runIn(game, LEVEL_INSTALLER);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: f10.txt open f10.txt: ") + kFolderInTheWay,
               1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(untouched, diskOf(game));
}

#ifdef _WIN32
// The game, or a picture viewer, holding a file open without sharing it for writing. Wine keeps
// Windows' sharing rules between the programs it runs, so this shows what a player would see.
TEST_F(GameFolder, StopsAtAFileHeldOpenByAnotherProgram) {
  HANDLE held = CreateFileW((game / "f10.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  Outcome run = runIn(game, LEVEL_INSTALLER);
  CloseHandle(held);
  EXPECT_EQ(
      failedAt(std::string("Failed to write patch file: f10.txt open f10.txt: ") + kHeldOpen, 1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  Disk expected = before;
  expected["f10.txt"] = "";
  EXPECT_EQ(expected, diskOf(game));
}
#endif

TEST_F(GameFolder, NamesTheStoredNameOfAFileThatCannotBeWritten) {
  fs::create_directory(game / "A b.txt");
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(
      failedAt(
          std::string("Failed to write patch file: %41+b.txt open A b.txt: ") + kFolderInTheWay, 1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
}

// A failure two folders down shows where the walk was: the level that failed, the two levels
// above it, main, each at the line of its call in the source, then on Windows the C runtime's
// start-up (natively the walk ends at main, the C library having no line information).
TEST_F(GameFolder, ShowsTheWalkDownToAFailure) {
  fs::create_directories(game / "a" / "b" / "f.txt");
  Outcome run = runIn(game, DEEP_INSTALLER);
  auto frame = [](const char* function, const char* callText) {
    return quoted(function) +
           "\n\tinstaller/main\\.cpp:" + std::to_string(lineOf(MAIN_SOURCE, callText)) +
           " \\+0x[0-9a-f]+\n";
  };
#ifdef _WIN32
  const std::string startUp =
      "__tmainCRTStartup\n\t[^\n]+/crtexe\\.c:\\d+ \\+0x[0-9a-f]+\n"
      "mainCRTStartup\n\t[^\n]+/crtexe\\.c:\\d+ \\+0x[0-9a-f]+\n";
#else
  const std::string startUp;
#endif
  const std::regex expected(
      quoted(error("Failed to write patch file: f.txt open a" + kSeparator + "b" + kSeparator +
                   "f.txt: " + kFolderInTheWay + " ")) +
      frame("installer::releaseFile", "\"Failed to write patch file:\", stored, failure.error") +
      frame("installer::releaseFile", "auto released = releaseFile(") +
      frame("installer::releaseFile", "auto released = releaseFile(") +
      frame("main", "if (!releaseFile(*root") + startUp + quoted(kPrompt));
  EXPECT_TRUE(std::regex_match(masked(run.output), expected)) << run.output;
  EXPECT_EQ(1, run.exitCode);
}

TEST_F(GameFolder, StopsAtAFolderThatCannotBeMade) {
  struct Case {
    const char* blocker;
    std::string record;
  } cases[] = {
      {"dir", "Failed to create directory for patch file: dir" + kSeparator +
                  "inner.txt mkdir dir: " + kFileInTheWay},
      {"%41", "Failed to create directory for patch file: %41" + kSeparator +
                  "x.txt mkdir %41: " + kFileInTheWay},
  };
  for (const Case& c : cases) {
    fs::remove_all(game / c.blocker);
    writeText(game / c.blocker, "a file in the way");
    Outcome run = runIn(game, WALK_INSTALLER);
    EXPECT_EQ(failedAt(c.record, 2), shown(run.output)) << c.blocker;
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("a file in the way", contentsOf(game / c.blocker));
    EXPECT_EQ(Disk{}, hiddenEntries(diskOf(game)));
    fs::remove(game / c.blocker);
  }
}

TEST_F(GameFolder, StopsAtANameThatDoesNotDecode) {
  Outcome run = runIn(game, BADESCAPE_INSTALLER);
  EXPECT_EQ(failedAt(R"(invalid URL escape "%4G")", 1), shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// A decoded name that ends in "." would be written in place of its folder, the next file then
// failing on a file where its folder should be.
TEST_F(GameFolder, RefusesADecodedNameThatNamesAFolder) {
  Outcome run = runIn(game, DOTNAME_INSTALLER);
  EXPECT_EQ(failedAt(R"(invalid file name "%2E": it names a folder, not a file)", 2),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// A name percent-encoded from another encoding, here "テ" in Shift-JIS. Windows names are
// UTF-16, which such a name has no form in: it is refused rather than written under a name with
// a replacement character. A system whose names are bytes writes it as it stands.
TEST_F(GameFolder, WritesANameThatIsNotUtf8AsItsBytesOrNotAtAll) {
  Outcome run = runIn(game, NOTUTF8_INSTALLER);
#ifdef _WIN32
  EXPECT_EQ(failedAt(std::string("Failed to write patch file: %83%65.txt open \x83\x65.txt: ") +
                         kNotUnicode,
                     1),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
#else
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ("te in Shift-JIS\n", contentsOf(game / "\x83\x65.txt"));
#endif
}

TEST_F(GameFolder, RefusesADecodedNameThatLeavesTheGameFolder) {
  Outcome run = runIn(game, ESCAPE_INSTALLER);
  EXPECT_EQ(
      failedAt(R"(invalid file name "%2E%2E%2Fx.txt": it leads outside the game directory)", 1),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
  EXPECT_EQ(Disk({{"game", "/"}, {"game/Game.exe", ""}, {"game/www", "/"}}), diskOf(temp.path()));
}

#ifndef _WIN32
// The file-size limit makes a write of CommonEvents.json (2 MB) fail with EFBIG, once the
// temporary file has reached the limit; the note before it was written to its temporary file only.
TEST_F(GameFolder, KeepsEveryOldFileWhenAWriteFailsHalfway) {
  fs::create_directories(game / "www" / "data");
  writeText(game / "www" / "data" / "CommonEvents.json", "the game's own events");
  const Disk expected = diskOf(game);
  Outcome run = runIn(game, SAMPLE_INSTALLER, Launch{.fileSizeLimit = 1 << 20});
  EXPECT_EQ(
      failedAt("Failed to write patch file: CommonEvents.json write www/data/CommonEvents.json: "
               "File too large",
               3),
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(expected, diskOf(game));
}

// A player's Ctrl+C, a kill, a closed terminal: the file being written goes, and the process
// ends as the signal ends it.
TEST_F(GameFolder, RemovesTheFileBeingWrittenWhenInterrupted) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove_all(game);
    SetUp();
    auto writing = [&] {
      for (const auto& entry : fs::directory_iterator(game)) {
        if (entry.path().filename().string().starts_with(".noise.bin.")) return true;
      }
      return false;
    };
    Outcome run = runInterrupted(game, BIG_INSTALLER, writing, signal);
    EXPECT_EQ(signal, run.signal) << strsignal(signal);
    EXPECT_EQ(before, diskOf(game)) << strsignal(signal);
  }
}

const char* const kStrace = "/usr/bin/strace";

// `installer` run under strace with `options`, its trace written to `trace`.
Launch underStrace(const fs::path& installer, std::vector<std::string> options,
                   const fs::path& trace = "/dev/null") {
  std::vector<std::string> arguments = {"-f", "-qq", "-o", trace.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("--");
  arguments.push_back(installer.string());
  return Launch{.arguments = arguments};
}

// One installer is held at its first mkdir for a second, after it saw the folder missing; the
// other makes the folder meanwhile.
TEST_F(GameFolder, TwoInstallersAtOnceBothSucceed) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  auto held = std::async(std::launch::async, [&] {
    return runIn(game, kStrace,
                 underStrace(WALK_INSTALLER, {"-e", "inject=mkdir:delay_enter=1000000:when=1"}));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Outcome other = runIn(game, WALK_INSTALLER);
  Outcome first = held.get();
  EXPECT_EQ(kSuccess, masked(other.output));
  EXPECT_EQ(kSuccess, masked(first.output));
  EXPECT_EQ(0, first.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
}

// FAT through FUSE, some network shares: setting a mode fails there, as strace makes it fail
// here. New files need no mode set; replaced ones have none to keep, also where their mode has
// bits that the umask takes away, which only setting the mode could give back.
TEST_F(GameFolder, InstallsOnAFileSystemWithoutModes) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  const fs::path otherName = temp.path() / "a.txt, another name";
  for (const char* error : {"ENOSYS", "EPERM", "EOPNOTSUPP"}) {
    for (const char* files : {"new", "replaced"}) {
      // Replaced whole, not written in place: another name of the old file keeps its contents.
      fs::remove(otherName);
      if (fs::exists(game / "a.txt")) {
        fs::permissions(game / "a.txt", fs::perms(0664));
        fs::create_hard_link(game / "a.txt", otherName);
        writeText(otherName, "old");
      }
      Launch launch =
          underStrace(WALK_INSTALLER, {"-e", std::string("inject=fchmod,fchmodat:error=") + error});
      launch.umask = 022;
      Outcome run = runIn(game, kStrace, launch);
      EXPECT_EQ(kSuccess, masked(run.output)) << error << ", " << files << " files";
      EXPECT_EQ(0, run.exitCode);
      if (fs::exists(otherName)) {
        EXPECT_EQ("old", contentsOf(otherName)) << error;
      }
    }
  }
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
}

// A full disk met at the last file: every file before it was written beside its destination
// only, so the game keeps all of its own. Each of the fixture's 13 files takes one write.
TEST_F(GameFolder, KeepsEveryOldFileWhenTheDiskFillsAtTheLastFile) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  for (const auto& entry : fs::directory_iterator(LEVEL_PATCH)) {
    if (entry.is_regular_file()) writeText(game / entry.path().filename(), "old");
  }
  const Disk old = diskOf(game);
  Outcome run = runIn(game, kStrace,
                      underStrace(LEVEL_INSTALLER, {"-e", "inject=write:error=ENOSPC:when=13"}));
  EXPECT_EQ(failedAt("Failed to write patch file: after.txt write later/after.txt: No space left "
                     "on device",
                     2),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(old, diskOf(game));
}

// A file that cannot be put in place at the very end (opened by another program between the two
// steps, say): the record names it, the files before it are in place, and nothing of the rest
// is left behind.
TEST_F(GameFolder, StopsAtAFileThatCannotBeRenamedInPlace) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  Outcome run = runIn(game, kStrace,
                      underStrace(LEVEL_INSTALLER, {"-e", "inject=rename:error=EBUSY:when=5"}));
  EXPECT_EQ(error("Failed to write patch file: f05.txt rename f05.txt: Device or resource busy ") +
                "STACK | main installer/main.cpp\n" + kPrompt,
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  Disk expected = before;
  for (const char* name : {"f01.txt", "f02.txt", "f03.txt", "f04.txt"}) {
    expected[name] = contentsOf(fs::path(LEVEL_PATCH) / name);
  }
  expected["later"] = "/";  // made for a file that was written beside its place
  EXPECT_EQ(expected, diskOf(game));
}

// Ctrl+C at any moment of an install, over many files: the game has every old file or every new
// one, never a mix, and nothing of the installer's own is left. An interruption while the files
// are put in place waits until they all are.
TEST_F(GameFolder, LeavesEveryFileOldOrEveryFileNewWhenInterruptedAnywhere) {
  for (const auto& entry : fs::recursive_directory_iterator(MANY_PATCH)) {
    const fs::path relative = fs::relative(entry.path(), MANY_PATCH);
    if (entry.is_directory()) fs::create_directories(game / relative);
    if (entry.is_regular_file()) writeText(game / relative, "old");
  }
  const Disk old = diskOf(game), installed = installedOver(MANY_PATCH);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, runIn(game, MANY_INSTALLER).exitCode);
  const auto took = std::chrono::steady_clock::now() - started;
  std::mt19937 random(18);
  std::uniform_int_distribution<long long> moment(0, std::chrono::nanoseconds(took).count());
  int mixed = 0;
  for (int run = 0; run < 100; ++run) {
    fs::remove_all(game);
    SetUp();
    for (const auto& [path, contents] : old) {
      if (contents == "/") fs::create_directories(game / path);
      if (contents != "/") writeText(game / path, contents);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto at = std::chrono::nanoseconds(moment(random));
    runInterrupted(
        game, MANY_INSTALLER, [&] { return std::chrono::steady_clock::now() - start >= at; },
        SIGINT);
    const Disk after = diskOf(game);
    if (after != old && after != installed) ++mixed;
  }
  EXPECT_EQ(0, mixed);
}

// The real thing where FUSE and fusefat are at hand: a FAT image, as on a USB stick, whose
// files have no modes to set or keep (and whose fusefat takes only ASCII names).
TEST_F(GameFolder, InstallsOnAFatFileSystem) {
  if (geteuid() != 0 || !fs::exists("/dev/fuse") || !fs::exists("/usr/bin/fusefat") ||
      !fs::exists("/usr/sbin/mkfs.vfat")) {
    GTEST_SKIP() << "needs root, /dev/fuse, fusefat and mkfs.vfat";
  }
  const fs::path image = temp.path() / "fat.img", stick = temp.path() / "stick";
  fs::create_directory(stick);
  const std::string make = "truncate -s 8M " + image.string() + " && mkfs.vfat " + image.string() +
                           " >/dev/null && fusefat -o rw+ " + image.string() + " " +
                           stick.string() + " >/dev/null";
  ASSERT_EQ(0, std::system(make.c_str()));
  writeText(stick / "Game.exe", "");
  fs::create_directory(stick / "www");
  for (const char* files : {"new", "replaced"}) {
    Outcome run = runIn(stick, LEVEL_INSTALLER);
    EXPECT_EQ(kSuccess, masked(run.output)) << files << " files";
  }
  Disk expected = installedFrom(LEVEL_PATCH);
  expected.merge(Disk{{"Game.exe", ""}, {"www", "/"}});
  EXPECT_EQ(expected, diskOf(stick));
  EXPECT_EQ(0, std::system(("umount " + stick.string()).c_str()));
}

// The order files and folders come into being, from a trace of the successful mkdir and rename
// calls: a folder's whole subtree where it stands among its siblings. Folders are made as the
// files are written beside their destinations, and the files are renamed in place afterwards, in
// the same order.
TEST_F(GameFolder, WritesDepthFirstInListingOrder) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace";
  const fs::path trace = temp.path() / "trace";
  Outcome run = runIn(
      game, kStrace,
      underStrace(WALK_INSTALLER, {"-e", "trace=mkdir,mkdirat,rename,renameat,renameat2"}, trace));
  ASSERT_EQ(kSuccess, masked(run.output));
  std::vector<std::string> made;
  std::ifstream in(trace);
  static const std::regex call(R"re(^\d+ +(mkdir|rename)\w*\(.*"([^"]*)".*\) += 0$)re");
  for (std::string line; std::getline(in, line);) {
    std::smatch found;
    if (!std::regex_match(line, found, call)) continue;
    made.push_back((found[1] == "mkdir" ? "folder " : "") + found[2].str());
  }
  const std::vector<std::string> expected = {
      "folder %41",       "folder a",  "folder dir",         "folder dir/sub", "%41/x.txt",
      "A b.txt",          "a/b.txt",   "100%.txt",           "a.txt",          "dir/inner.txt",
      "dir/sub/deep.txt", "empty.txt", "\\347\\265\\202.txt"};
  EXPECT_EQ(expected, made);
}

TEST_F(GameFolder, CreatesFoldersAndFilesWithTheModesTheUmaskAllows) {
  struct Case {
    int umask;
    unsigned folder, file;
  } cases[] = {{0, 0755, 0644}, {027, 0750, 0640}, {077, 0700, 0600}};
  auto modeOf = [&](const char* path) {
    struct stat status {};
    stat((game / path).c_str(), &status);
    return status.st_mode & 07777u;
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    Outcome run = runIn(game, WALK_INSTALLER, Launch{.umask = c.umask});
    EXPECT_EQ(kSuccess, masked(run.output));
    for (const char* folder : {"dir", "dir/sub", "a"})
      EXPECT_EQ(c.folder, modeOf(folder)) << folder;
    for (const char* file : {"a.txt", "dir/sub/deep.txt"}) EXPECT_EQ(c.file, modeOf(file)) << file;
  }
}

// A user made for the test, removed with it.
class SecondUser {
 public:
  SecondUser() {
    const std::string command =
        "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    if (const passwd* entry = getpwnam(name_.c_str())) id_ = entry->pw_uid, group_ = entry->pw_gid;
  }
  ~SecondUser() {
    if (id_ >= 0) (void)!std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  long long id() const { return id_; }
  long long group() const { return group_; }

 private:
  std::string name_ = "installer-test-" + std::to_string(getpid());
  long long id_ = -1, group_ = -1;
};

class GameOfAnotherUser : public GameFolder {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a second user";
    ASSERT_GE(user.id(), 0) << "useradd failed";
    GameFolder::SetUp();
    fs::permissions(temp.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::copy_file(LEVEL_INSTALLER, installer);
    // Readable too: an error record's stack is read from the program's own file.
    fs::permissions(installer, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  }

  Outcome runAsUser() {
    return runIn(game, installer, Launch{.user = user.id(), .group = user.group()});
  }

  uid_t ownerOf(const char* path) const {
    struct stat status {};
    stat((game / path).c_str(), &status);
    return status.st_uid;
  }

  SecondUser user;
  fs::path installer = temp.path() / "level_installer";
};

// A folder the user may not write, holding the user's own files: each file is written in place.
// A file that is not there yet cannot be made, and the record says so.
TEST_F(GameOfAnotherUser, WritesInPlaceInAFolderThatRefusesNewNames) {
  ASSERT_EQ(0, runIn(game, installer).exitCode);
  for (const auto& entry : fs::directory_iterator(game)) {
    if (entry.path().extension() == ".txt") writeText(entry.path(), "old");
  }
  ASSERT_EQ(0,
            std::system(("chown -R " + std::to_string(user.id()) + " " + game.string()).c_str()));
  fs::permissions(game, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  Outcome inPlace = runAsUser();
  EXPECT_EQ(kSuccess, masked(inPlace.output));
  EXPECT_EQ(installedOver(LEVEL_PATCH), diskOf(game));

  fs::remove(game / "f12.txt");
  Outcome refused = runAsUser();
  EXPECT_EQ(failedAt("Failed to write patch file: f12.txt open f12.txt: Permission denied", 1),
            shown(refused.output));
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_EQ(Disk{}, hiddenEntries(diskOf(game)));
}

// An installer that its user may run but not read (mode 0711): it cannot check its own file, and
// says so with the system's reason, not as a damaged download that another download would mend.
TEST_F(GameOfAnotherUser, SaysWhyItCannotReadItsOwnFile) {
  fs::permissions(installer, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Outcome run = runAsUser();
  EXPECT_EQ(error("open " + installer.string() + ": Permission denied ") + kPrompt,
            masked(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// A sticky folder (as /tmp is) with another user's writable file: it may be written, not
// replaced, so it is written in place and stays that user's.
TEST_F(GameOfAnotherUser, WritesInPlaceAnotherUsersFileInAStickyFolder) {
  fs::permissions(game, fs::perms::all | fs::perms::sticky_bit);
  writeText(game / "f05.txt", "old");
  fs::permissions(game / "f05.txt", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write |
                                        fs::perms::others_read | fs::perms::others_write);
  Outcome run = runAsUser();
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(installedOver(LEVEL_PATCH), diskOf(game));
  EXPECT_EQ(0u, ownerOf("f05.txt"));
  EXPECT_EQ(static_cast<uid_t>(user.id()), ownerOf("f04.txt"));
}

// Rename alone would replace a running program's file; opening it for writing first refuses it,
// as it would refuse a file that another program holds open on Windows.
TEST_F(GameFolder, RefusesToReplaceARunningProgram) {
  fs::copy_file("/bin/sleep", game / "f05.txt");
  fs::permissions(game / "f05.txt", fs::perms::owner_all);
  const std::string program = (game / "f05.txt").string();
  char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
  pid_t running = 0;
  ASSERT_EQ(0, posix_spawn(&running, program.c_str(), nullptr, nullptr, arguments, environ));
  const std::string sleepBytes = contentsOf(game / "f05.txt");
  Outcome run = runIn(game, LEVEL_INSTALLER);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(failedAt("Failed to write patch file: f05.txt open f05.txt: Text file busy", 1),
            shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  Disk disk = diskOf(game);
  EXPECT_EQ(sleepBytes, disk["f05.txt"]);
  EXPECT_EQ(0u, disk.count("f04.txt"));
  EXPECT_EQ(Disk{}, hiddenEntries(disk));
}
#endif

// Only what an earlier run left beside a file it writes: the installer's own temporary names
// for it, nothing else.
TEST_F(GameFolder, RemovesTemporaryFilesAnEarlierRunLeft) {
  fs::create_directories(game / "dir");
  writeText(game / ".a.txt.0123456789abcdef.tmp", "cut short");
  writeText(game / "dir" / ".inner.txt.00000000000000ff.tmp", "cut short");
  const Disk players = {{".a.txt.tmp", "the player's"},
                        {".a.txt.FEDCBA9876543210.tmp", "the player's"},
                        {".other.txt.0123456789abcdef.tmp", "the player's"}};
  for (const auto& [path, contents] : players) writeText(game / path, contents);
  Outcome run = runIn(game, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  Disk expected = installedOver(WALK_PATCH);
  expected.merge(Disk(players));
  EXPECT_EQ(expected, diskOf(game));
}

// Damaged on its way to the player, cut short, or a stub that never got a patch: the same
// record, nothing written, exit 1.
TEST_F(GameFolder, RefusesADamagedInstallerAndWritesNothing) {
  const std::string executable = contentsOf(SAMPLE_INSTALLER);
  // A picture, stored as it is, and the stream that holds the texts, compressed.
  const std::string picture =
      contentsOf(fs::path(SAMPLE_PATCH) / "www" / "img" / "titles2" / "Command_0.png");
  const size_t at = executable.find(picture);
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(std::string::npos, executable.find(picture, at + 1));
  std::string flipped = executable;
  flipped[at + picture.size() / 2] ^= 0x01;
  const std::vector<unsigned char> bytes(executable.begin(), executable.end());
  auto tree = appendedTree(bytes.size(), [&](std::uint64_t offset, std::span<unsigned char> into) {
    std::memcpy(into.data(), bytes.data() + offset, into.size());
    return Result<>();
  });
  ASSERT_TRUE(tree && *tree && !(*tree)->frames().empty());
  const StreamFrame frame = (*tree)->frames().back();
  std::string compressed = executable;
  compressed[frame.offset + frame.size / 2] ^= 0x01;
  // Text that the program holds but never reads when it runs: a change there is damage to the
  // program's part of the file all the same.
  const size_t mark = executable.find("patch installer stub, payload format");
  ASSERT_NE(std::string::npos, mark);
  std::string program = executable;
  program[mark] ^= 0x01;
  const size_t name = executable.rfind("CommonEvents.json");
  ASSERT_GT(name, frame.offset + frame.size);
  std::string table = executable;
  table[name] ^= 0x01;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a byte of a stored file", flipped},
      {"a byte of a compressed frame", compressed},
      {"a byte of the program", program},
      {"a byte of a name in the table", table},
      {"cut short by a byte", executable.substr(0, executable.size() - 1)},
      {"cut short in a frame", executable.substr(0, frame.offset + frame.size / 2)},
      {"the stub alone", contentsOf(INSTALLER_STUB)},
  };
  for (const Case& c : cases) {
    const fs::path damaged = temp.path() / ("damaged_installer" + kExecutableSuffix);
    writeText(damaged, c.bytes);
    fs::permissions(damaged, fs::perms::owner_all);
    Outcome run = runIn(game, damaged);
    EXPECT_EQ(error("This installer file is damaged. Please download it again.") + kPrompt,
              masked(run.output))
        << c.what;
    EXPECT_EQ(1, run.exitCode) << c.what;
    EXPECT_EQ(before, diskOf(game)) << c.what;
  }
}

#ifndef _WIN32
// Nobody may be reading: a closed standard output, or a reader that went away, must not stop or
// spoil the install.
TEST_F(GameFolder, InstallsWithNoOneReadingItsOutput) {
  for (Output output : {Output::Closed, Output::BrokenPipe}) {
    fs::remove_all(game);
    SetUp();
    Outcome run = runIn(game, WALK_INSTALLER, Launch{.output = output});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  }
}
#endif

TEST_F(GameFolder, InstallsIntoAFolderWithSpacesAndNonAsciiInItsPath) {
  const fs::path folder = temp.path() / "Program Files" / "\u30b2\u30fc\u30e0 \u00e9t\u00e9";
  fs::create_directories(folder / "www");
  writeText(folder / "Game.exe", "");
  Outcome run = runIn(folder, WALK_INSTALLER);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  Disk expected = installedFrom(WALK_PATCH);
  expected.merge(Disk{{"Game.exe", ""}, {"www", "/"}});
  EXPECT_EQ(expected, diskOf(folder));
}

// The payload is mapped for its table and names only; the contents are read from the file in
// pieces and copied from it, so refusing to run and installing all of 64 MB both cost a few MB.
TEST_F(GameFolder, TouchesNoPageOfTheContents) {
  TempFolder notAGame;
  Outcome refused = runIn(notAGame.path(), BIG_INSTALLER);
  EXPECT_EQ(1, refused.exitCode);
  EXPECT_LT(refused.peakMemoryKb, 16 * 1024);
  Outcome installed = runIn(game, BIG_INSTALLER);
  EXPECT_EQ(0, installed.exitCode);
  EXPECT_LT(installed.peakMemoryKb, 16 * 1024);
}

// A compressed file is decoded piece by piece into its temporary file: the decoder keeps a window
// of 32 MB at most, whatever the size of the file.
TEST_F(GameFolder, DecodesAFileLargerThanItsWindowInBoundedMemory) {
  Outcome run = runIn(game, ZEROS_INSTALLER);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_LT(run.peakMemoryKb, 48 * 1024);
  EXPECT_EQ(contentsOf(fs::path(ZEROS_PATCH) / "zeros.bin"), contentsOf(game / "zeros.bin"));
}

#ifndef _WIN32
// The contents are never mapped: an address space smaller than the 64 MB payload is enough.
TEST_F(GameFolder, InstallsInLessAddressSpaceThanItsPayload) {
  Outcome run = runIn(game, BIG_INSTALLER, Launch{.addressSpaceLimit = 32 << 20});
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(BIG_PATCH), diskOf(game));
}
#endif

// An installer whose tree is a chain of folders as deep as a payload may hold: "patch", then
// "Game.exe", then "d" in each level below, with the file "f" at the bottom. Only a file made on
// purpose has one. The packer's layout, written out here.
std::string deepestTreeInstaller() {
  std::string file = contentsOf(INSTALLER_STUB);
  file.resize((file.size() + 15) / 16 * 16, '\0');
  const std::uint64_t contentsOffset = file.size();
  file += 'f';
  const std::uint32_t folders = static_cast<std::uint32_t>(kDeepestTree);
  std::vector<PackedEntry> table(folders + 1);
  for (std::uint32_t i = 0; i < folders; ++i) {
    const std::uint32_t name = i == 0 ? 0 : i == 1 ? 5 : 13;  // in "patchGame.exedf"
    table[i] = {0, 0, 0, name, i == 0 ? 5u : i == 1 ? 8u : 1u, 1, i + 1, 1, 0, 0, 0, 0};
  }
  table[folders] = {0, 1, hashBytes("f", 1), 14, 1, 0, 0, 0, 0, 0, 0, 0};
  const std::uint64_t contentsEnd = file.size();
  file.resize((file.size() + 7) / 8 * 8, '\0');
  file.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(PackedEntry));
  file += "patchGame.exedf";
  file.resize((file.size() + 7) / 8 * 8, '\0');
  PayloadTrailer trailer{contentsOffset, 1, table.size(), 15, 0, kPayloadVersion, 0, 0, 0, 0, {}};
  std::memcpy(trailer.magic, kPayloadMagic.data(), sizeof trailer.magic);
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  FileDigest digest(imageSignatureOf({bytes, std::min(file.size(), kImageHeaderSize)}));
  digest.addImage(0, {bytes, contentsOffset});
  digest.add({bytes + contentsEnd, file.size() - contentsEnd});
  digest.addTrailer(trailer);
  trailer.checksum = digest.value();
  return file.append(reinterpret_cast<const char*>(&trailer), sizeof trailer);
}

// The walk recurses once per level, and so does the making of the folders on the way to a file:
// the deepest tree must fit the stack. Its first folder is the game's own Game.exe, a file, so
// that the install stops there, after both recursions, without making thousands of folders.
TEST_F(GameFolder, WalksTheDeepestTreeAPayloadMayHold) {
  const fs::path installer = temp.path() / ("deepest" + kExecutableSuffix);
  writeText(installer, deepestTreeInstaller());
  fs::permissions(installer, fs::perms::owner_all);
  Outcome run = runIn(game, installer);
  EXPECT_EQ(1, run.exitCode);
  std::string destination = "Game.exe";
  for (std::uint64_t level = 2; level < kDeepestTree; ++level) destination += kSeparator + "d";
  destination += kSeparator + "f";
  EXPECT_TRUE(shown(run.output)
                  .starts_with(error("Failed to create directory for patch file: " + destination +
                                     " mkdir Game.exe: " + kFileInTheWay + " ")))
      << run.output.substr(0, 300);
  EXPECT_TRUE(masked(run.output).ends_with(kPrompt)) << run.output.substr(0, 300);
  EXPECT_EQ(before, diskOf(game));
}

// The disk with each file longer than a line as its size and hash, so that a failure shows
// what differs in a few lines.
Disk summed(Disk disk) {
  for (auto& [path, contents] : disk) {
    if (contents.size() <= 80) continue;
    contents = std::to_string(contents.size()) + " bytes, hash " +
               std::to_string(hashBytes(contents.data(), contents.size()));
  }
  return disk;
}

// The disk, summed, without the restore installer `name`, which must be there and be a program.
Disk withoutRestore(Disk disk, const std::string& name) {
  const std::string restore = disk[name];
  EXPECT_TRUE(restore.starts_with("MZ") || restore.starts_with("\x7f"
                                                               "ELF"))
      << name;
  disk.erase(name);
  return summed(disk);
}

// A game with the files the undo fixture replaces, as the team's copy of the game has them
// (EDITION_GAME), and none of those it adds.
class GameWithOriginals : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    fs::create_directories(game / "www" / "data");
    writeText(game / "www" / "data" / "System.json", "original system\n");
    writeText(game / "www" / "data" / "Map001.json", "original map\n");
    before = diskOf(game);
  }

  // The game as an install of `patch` leaves it, files replaced.
  Disk patchedWith(const fs::path& patch) { return summed(installedOver(patch)); }
};

std::string restoreName(const fs::path& installer) {
  return "Restore " + utf8(installer.stem()) + kExecutableSuffix;
}

std::string installedWithRestore(const fs::path& installer) {
  return info("pathch installation completed successfully!") +
         info("To undo the patch, run \"" + restoreName(installer) +
              "\" in the game folder: it puts back the game's files from before the patch.") +
         kPrompt;
}

const std::string kRestored =
    info("Restore completed successfully: the game's files are as before the patch.") + kPrompt;

// Installed, then restored by the file the install wrote: every original back byte for byte,
// every added file and folder gone, the restore installer left for another time.
TEST_F(GameWithOriginals, PutsEveryOriginalBackWithTheRestoreFileItWrote) {
  struct Case {
    fs::path installer, patch;
  } cases[] = {{UNDO_INSTALLER, UNDO_PATCH}, {SAMPLE_UNDO_INSTALLER, SAMPLE_PATCH}};
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    const std::string restore = restoreName(c.installer);
    Outcome run = runIn(game, c.installer);
    EXPECT_EQ(installedWithRestore(c.installer), masked(run.output)) << c.installer;
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(patchedWith(c.patch), withoutRestore(diskOf(game), restore)) << c.installer;
    Outcome restored = runIn(game, game / pathOf(restore));
    EXPECT_EQ(kRestored, masked(restored.output)) << c.installer;
    EXPECT_EQ(0, restored.exitCode);
    EXPECT_EQ(summed(before), withoutRestore(diskOf(game), restore)) << c.installer;
  }
}

TEST_F(GameWithOriginals, KeepsAnAddedFileThePlayerChangedAndNamesIt) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  writeText(game / pathOf("追加.txt"), "the player's own note\n");
  Outcome restored = runIn(game, game / pathOf(restore));
  EXPECT_EQ(info("Kept 追加.txt: it was changed after the patch was installed.") + kRestored,
            masked(restored.output));
  EXPECT_EQ(0, restored.exitCode);
  Disk expected = before;
  expected["追加.txt"] = "the player's own note\n";
  EXPECT_EQ(expected, withoutRestore(diskOf(game), restore));
}

// Run again over the patched game, the installer must not replace the originals it saved with
// the patched files.
TEST_F(GameWithOriginals, KeepsTheFirstRestoreFileOnASecondRun) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  ASSERT_EQ(0, runIn(game, UNDO_INSTALLER).exitCode);
  const std::string first = contentsOf(game / pathOf(restore));
  Outcome again = runIn(game, UNDO_INSTALLER);
  EXPECT_EQ(info("pathch installation completed successfully!") +
                info("Kept \"" + restore +
                     "\" from the first install: it puts back the game's files from before the "
                     "patch.") +
                kPrompt,
            masked(again.output));
  EXPECT_EQ(0, again.exitCode);
  EXPECT_TRUE(first == contentsOf(game / pathOf(restore)));
  ASSERT_EQ(0, runIn(game, game / pathOf(restore)).exitCode);
  EXPECT_EQ(before, withoutRestore(diskOf(game), restore));
}

// A restore file of another patch by the same name (an earlier version's, say) holds the game's
// files from before that one: it is kept, and this patch's goes beside it.
TEST_F(GameWithOriginals, KeepsAnotherPatchsRestoreFileOfTheSameName) {
  const std::string earlier = restoreName(UNDO_INSTALLER);
  const std::string second =
      "Restore " + utf8(fs::path(UNDO_INSTALLER).stem()) + " (2)" + kExecutableSuffix;
  writeText(game / pathOf(earlier), "an earlier version's restore file");
  before = diskOf(game);
  Outcome run = runIn(game, UNDO_INSTALLER);
  EXPECT_EQ(info("pathch installation completed successfully!") +
                info("To undo the patch, run \"" + second +
                     "\" in the game folder: it puts back the game's files from before the "
                     "patch.") +
                kPrompt,
            masked(run.output));
  EXPECT_EQ("an earlier version's restore file", contentsOf(game / pathOf(earlier)));
  ASSERT_EQ(0, runIn(game, game / pathOf(second)).exitCode);
  EXPECT_EQ(summed(before), withoutRestore(diskOf(game), second));
}

#ifndef _WIN32
// The disk fills while the restore installer is written: no file of the game has been replaced,
// and its temporary file is gone.
TEST_F(GameWithOriginals, TouchesNoGameFileWhenTheRestoreFileCannotBeWritten) {
  Outcome run = runIn(game, UNDO_INSTALLER, Launch{.fileSizeLimit = 64 << 10});
  EXPECT_EQ(
      error("Failed to write restore file: write " + restoreName(UNDO_INSTALLER) +
            ": File too large ") +
          "STACK | beginRestore installer/originals.cpp | installer::readOriginals[abi:cxx11] "
          "installer/originals.cpp | main installer/main.cpp\n" +
          kPrompt,
      shown(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// Interrupted while the restore installer is being written, or at any later moment: the game is
// as it was, or patched with its restore installer in place beside it, never between.
TEST_F(GameWithOriginals, LeavesTheGameAsItWasWhenInterruptedWhileTheRestoreFileIsWritten) {
  const std::string restore = restoreName(UNDO_INSTALLER);
  const std::string temporaryStart = "." + restore + ".";
  auto writingRestore = [&] {
    for (const auto& entry : fs::directory_iterator(game)) {
      if (utf8(entry.path().filename()).starts_with(temporaryStart)) return true;
    }
    return false;
  };
  const Disk patched = patchedWith(UNDO_PATCH);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    fs::remove_all(game);
    SetUp();
    Outcome run = runInterrupted(game, UNDO_INSTALLER, writingRestore, signal);
    const Disk after = diskOf(game);
    if (run.signal == signal) {
      EXPECT_EQ(before, after) << signal;
    } else {
      EXPECT_EQ(patched, withoutRestore(after, restore)) << signal;
    }
  }
}
#endif

// Packed with the team's copy of the game: a game that differs from it in any file the patch
// replaces is refused before anything is written; one that an earlier run patched is not.
TEST_F(GameWithOriginals, RefusesAnotherEditionOfTheGame) {
  const std::string data = "www" + kSeparator + "data" + kSeparator;
  const std::string otherEdition = "This patch is for another edition of the game: ";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string said;
  } cases[] = {
      {"the same edition", [] {}, kSuccess},
      {"one changed byte",
       [&] { writeText(game / "www" / "data" / "System.json", "original systen\n"); },
       error(otherEdition + data + "System.json differs from the edition it was made for.") +
           kPrompt},
      {"one missing file", [&] { fs::remove(game / "www" / "data" / "Map001.json"); },
       error(otherEdition + data + "Map001.json is missing.") + kPrompt},
      {"a file the edition does not have", [&] { writeText(game / pathOf("追加.txt"), "x"); },
       error(otherEdition + "追加.txt is not in the edition it was made for.") + kPrompt},
      {"the patch installed already", [&] { runIn(game, EDITION_INSTALLER); }, kSuccess},
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    c.change();
    const Disk untouched = diskOf(game);
    Outcome run = runIn(game, EDITION_INSTALLER);
    EXPECT_EQ(c.said, masked(run.output)) << c.what;
    if (c.said == kSuccess) {
      EXPECT_EQ(0, run.exitCode) << c.what;
      EXPECT_EQ(patchedWith(UNDO_PATCH), summed(diskOf(game))) << c.what;
    } else {
      EXPECT_EQ(1, run.exitCode) << c.what;
      EXPECT_EQ(untouched, diskOf(game)) << c.what;
    }
  }
}

#ifdef _WIN32
// The console the installer shares with the shell that started it; here the harness's own,
// which Wine gives it only on a terminal (shared_console_test.sh runs these tests on one). Each
// test starts with a console that shows colour sequences as written, as a shell leaves it, and
// the shell must get it back so: its own output would show them otherwise.
class SharedConsole : public GameFolder {
 protected:
  void SetUp() override {
    original = consoleMode();
    if (!original) GTEST_SKIP() << "needs a console that keeps its mode: a start on a terminal";
    GameFolder::SetUp();
    setConsoleMode(shellsMode);
    clearConsole();
    originalTitle = consoleTitle();
    setConsoleTitle(shellsTitle);
  }

  void TearDown() override {
    if (!original) return;
    setConsoleMode(*original);
    setConsoleTitle(originalTitle);
  }

  std::optional<unsigned> original;
  std::string originalTitle;
  const unsigned shellsMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  const std::string shellsTitle = "Shared console 共有コンソール";
};

TEST_F(SharedConsole, GetsItsModeBackAfterAnInstall) {
  Outcome run = runOnConsole(game, WALK_INSTALLER);
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  EXPECT_EQ(shellsMode, consoleMode());
}

// The paths of `disk`, without their contents: a 64 MB file's would fill the report.
std::vector<std::string> pathsOf(const Disk& disk) {
  std::vector<std::string> paths;
  for (const auto& entry : disk) paths.push_back(entry.first);
  return paths;
}

// Ctrl+C while the files are written (a closed console window takes the same path, but no
// program can send that): every temporary file goes, the process ends as the system would end
// it, and the console gets its mode back.
TEST_F(SharedConsole, RemovesTheFileBeingWrittenOnCtrlC) {
  auto writing = [&] {
    for (const auto& entry : fs::directory_iterator(game)) {
      if (entry.path().filename().string().starts_with(".noise.bin.")) return true;
    }
    return false;
  };
  Outcome run = runInterruptedOnConsole(game, BIG_INSTALLER, writing);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode);
  EXPECT_EQ(pathsOf(before), pathsOf(diskOf(game)));
  EXPECT_EQ(shellsMode, consoleMode());
}

// While the files are written the window's title shows the share written, in front of its own
// title, which comes back on Ctrl+C. An installer that never shows it is stopped at its prompt.
TEST_F(SharedConsole, ShowsTheShareWrittenInItsTitleAndGetsItsTitleBackOnCtrlC) {
  std::string shown;
  auto showingProgress = [&] {
    shown = consoleTitle();
    return shown != shellsTitle ||
           consoleText().find("Press any key to exit...") != std::string::npos;
  };
  Outcome run = runInterruptedOnConsole(game, BIG_INSTALLER, showingProgress);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode);
  EXPECT_TRUE(std::regex_match(shown, std::regex("[0-9]{1,3}% - " + shellsTitle))) << shown;
  EXPECT_EQ(shellsTitle, consoleTitle());
}

// Output to a pipe leaves the console it was started from as it was, its title too; watched
// from beside the install, which writes long enough for many looks at it.
TEST_F(SharedConsole, LeavesItsTitleAloneWhenTheOutputIsAPipe) {
  std::atomic<bool> running = true;
  std::string changed;
  std::thread watcher([&] {
    for (; running; Sleep(1)) {
      if (std::string title = consoleTitle(); title != shellsTitle) changed = title;
    }
  });
  Outcome run = runIn(game, BIG_INSTALLER);
  running = false;
  watcher.join();
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("", changed);
}

// The records at the end, of an install or of a failure, are shown beside the window's own title.
TEST_F(SharedConsole, ShowsItsOwnTitleAgainAtTheExitPrompt) {
  fs::create_directory(game / "f10.txt");
  struct Case {
    fs::path installer;
    const char* record;
  } cases[] = {
      {WALK_INSTALLER, "pathch installation completed successfully!"},
      {LEVEL_INSTALLER, "Failed to write patch file: f10.txt"},
  };
  for (const Case& c : cases) {
    clearConsole();
    std::string atPrompt;
    auto prompting = [&] {
      if (consoleText().find("Press any key to exit...") == std::string::npos) return false;
      atPrompt = consoleTitle();
      return true;
    };
    Outcome run = runInterruptedOnConsole(game, c.installer, prompting);
    EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode) << c.record;
    EXPECT_NE(std::string::npos, consoleText().find(c.record)) << c.record;
    EXPECT_EQ(shellsTitle, atPrompt) << c.record;
  }
}

// Ctrl+C at the exit prompt, with nothing left to clean up, ends the process at once; the
// console, which showed colours until then, gets its mode back.
TEST_F(SharedConsole, GetsItsModeBackOnCtrlCAtTheExitPrompt) {
  std::optional<unsigned> atPrompt;
  auto prompting = [&] {
    if (consoleText().find("Press any key to exit...") == std::string::npos) return false;
    atPrompt = consoleMode();
    return true;
  };
  Outcome run = runInterruptedOnConsole(game, WALK_INSTALLER, prompting);
  EXPECT_EQ(static_cast<int>(STATUS_CONTROL_C_EXIT), run.exitCode);
  EXPECT_EQ(installedOver(WALK_PATCH), diskOf(game));
  EXPECT_EQ(shellsMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING, atPrompt);
  EXPECT_EQ(shellsMode, consoleMode());
}
#endif

}  // namespace
}  // namespace installer::harness
