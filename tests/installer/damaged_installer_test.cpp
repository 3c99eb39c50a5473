// Installers that are not as the packer wrote them: damaged on the way, cut short, a stub alone,
// and a payload made on purpose as deep as the format allows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/payload/appended_tree.h"
#include "common/payload/bytes_hash.h"
#include "common/payload/file_digest.h"
#include "common/payload/tree.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/harness/system_texts.h"
#include "tests/installer/game_folder.h"
#include "tests/installer/records.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Damaged on its way to the player, cut short, or a stub with something but a patch after it: the
// same record, nothing written, exit 1.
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
      {"the stub with a byte added", contentsOf(INSTALLER_STUB) + "x"},
      {"the stub padded for a payload that is not there",
       contentsOf(INSTALLER_STUB) + std::string(16, '\0')},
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

// The kit's stub started as it is, as a team double-clicks it in the kit's folder or tries it in a
// game's: it says what it is and how to make an installer, and writes nothing.
TEST_F(GameFolder, SaysThatTheBareStubIsTheKitsStub) {
  const fs::path kit = temp.path() / "kit";
  fs::create_directory(kit);
  for (const fs::path& folder : {game, kit}) {
    Outcome run = runIn(folder, INSTALLER_STUB);
    EXPECT_EQ(error("This is the patch installer kit's stub, which holds no patch. To make an "
                    "installer, drop your patch folder onto pack_installer (see HOW-TO.txt).") +
                  kPrompt,
              masked(run.output))
        << folder;
    EXPECT_EQ(1, run.exitCode) << folder;
  }
  EXPECT_EQ(before, diskOf(game));
  EXPECT_TRUE(fs::is_empty(kit));
}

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
  PayloadTrailer trailer{
      contentsOffset, 1, table.size(), 15, 0, kPayloadVersion, 0, 0, 0, 0, 0, 0, 0, 0, {}};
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

}  // namespace
}  // namespace installer::harness
