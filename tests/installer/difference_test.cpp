// A translation packed with the team's copy of the game: its data files coded against the game's
// own, which the installer reads from the player's game as it decodes them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/payload/appended_tree.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// A data file as a game's editor writes it: event commands whose numbers and layout the
// translation keeps, and lines of text in the game's `language`, which the translation replaces.
std::string dataFile(int lines, const std::string& language) {
  std::string text = "[\nnull";
  std::uint32_t state = 12345;
  for (int i = 0; i < lines; ++i) {
    state = state * 1103515245 + 12345;
    text += ",\n{\"code\":401,\"indent\":" + std::to_string(state % 4) + ",\"parameters\":[\"" +
            language + " line " + std::to_string(i * 7919 % 10007) + "\"],\"route\":[";
    for (int step = 0; step < 12; ++step) {
      state = state * 1103515245 + 12345;
      text += std::to_string(state >> 24) + ",";
    }
    text += "0]}";
  }
  return text + "\n]";
}

void writeAt(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  writeText(file, text);
}

// The team's copy of the game, its translation (two data files and a plug-in the game lacks), and
// the player's game, a copy of the team's.
class GameAndItsTranslation : public GameFolder {
 protected:
  void SetUp() override {
    GameFolder::SetUp();
    for (const fs::path& root : {teamGame, game}) {
      writeAt(root / "Game.exe", "");
      writeAt(root / "www" / "data" / "Map001.json", dataFile(3000, "元の"));
      writeAt(root / "www" / "data" / "Troops.json", dataFile(500, "元の"));
    }
    writeAt(patch / "www" / "data" / "Map001.json", dataFile(3000, "translated"));
    writeAt(patch / "www" / "data" / "Troops.json", dataFile(500, "translated"));
    writeAt(patch / "www" / "js" / "plugins" / "Font.js", "// the translation's font\n");
    before = diskOf(game);
  }

  fs::path packed(const std::string& name, std::vector<std::string> options) {
    return packedNow(patch, temp.path() / (name + kExecutableSuffix), options);
  }

  fs::path teamGame = temp.path() / "team-game";
  fs::path patch = temp.path() / "patch";
};

// The frame that the installer decodes against the game's files.
StreamFrame frameAgainstOriginals(const std::string& installer) {
  const std::vector<unsigned char> bytes(installer.begin(), installer.end());
  auto tree = appendedTree(bytes.size(), [&](std::uint64_t offset, std::span<unsigned char> into) {
    std::memcpy(into.data(), bytes.data() + offset, into.size());
    return Result<>();
  });
  if (!tree || !*tree) return {};
  for (const StreamFrame& frame : (*tree)->frames()) {
    if (frame.referenceSize > 0) return frame;
  }
  return {};
}

// Coded against the game's own files, the translation downloads as far less than alone, and
// installs byte for byte.
TEST_F(GameAndItsTranslation, InstallsTheExactBytesFromASmallerDownload) {
  const fs::path alone = packed("alone", {});
  const fs::path against = packed("against", {"--game", utf8(teamGame)});
  EXPECT_LT(fs::file_size(against) - fs::file_size(INSTALLER_STUB),
            (fs::file_size(alone) - fs::file_size(INSTALLER_STUB)) / 2);
  Outcome run = runIn(game, against);
  EXPECT_EQ(kSuccess, masked(run.output));
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ(summed(installedOver(patch)), summed(diskOf(game)));
}

// The frame coded against the game's files is checked before it is decoded, as every frame is.
TEST_F(GameAndItsTranslation, RefusesADamagedFrameAndWritesNothing) {
  std::string bytes = contentsOf(packed("against", {"--game", utf8(teamGame)}));
  const StreamFrame frame = frameAgainstOriginals(bytes);
  ASSERT_GT(frame.size, 0u);
  bytes[frame.offset + frame.size / 2] ^= 0x01;
  const fs::path damaged = temp.path() / ("damaged" + kExecutableSuffix);
  writeText(damaged, bytes);
  fs::permissions(damaged, fs::perms::owner_all);
  Outcome run = runIn(game, damaged);
  EXPECT_EQ(error("This installer file is damaged. Please download it again.") + kPrompt,
            masked(run.output));
  EXPECT_EQ(1, run.exitCode);
  EXPECT_EQ(before, diskOf(game));
}

// The frame decodes against the game's own files, or, where the game holds all its files as the
// patch has them (it is installed), from those; a game that holds some of them patched and no
// restore file with their originals cannot give it what it needs, and nothing is written.
TEST_F(GameAndItsTranslation, NeedsTheGamesOwnFilesOrThePatchsAll) {
  const fs::path installer = packed("against", {"--game", utf8(teamGame)});
  const fs::path map = fs::path("www") / "data" / "Map001.json";
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string said;
  } cases[] = {
      {"the game's own files", [] {}, kSuccess},
      {"the patch installed already", [&] { runIn(game, installer); }, kSuccess},
      {"one file of the patch copied in by hand",
       [&] { writeText(game / map, contentsOf(patch / map)); },
       error("This patch needs the game's own files: www" + kSeparator + "data" + kSeparator +
             "Map001.json holds the patch's bytes already, and this installer is made against "
             "the game's own file there. To install the patch again, put the game's own files "
             "back first (with the patch's restore file, or by having the game's store check "
             "its files), then run this installer again.") +
           kPrompt},
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    SetUp();
    c.change();
    const Disk untouched = diskOf(game);
    Outcome run = runIn(game, installer);
    EXPECT_EQ(c.said, masked(run.output)) << c.what;
    if (c.said == kSuccess) {
      EXPECT_EQ(0, run.exitCode) << c.what;
      EXPECT_EQ(summed(installedOver(patch)), summed(diskOf(game))) << c.what;
    } else {
      EXPECT_EQ(1, run.exitCode) << c.what;
      EXPECT_EQ(untouched, diskOf(game)) << c.what;
    }
  }
}

}  // namespace
}  // namespace installer::harness
