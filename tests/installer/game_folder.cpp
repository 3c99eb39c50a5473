/*
 * Builds the expected disks that the installer tests compare a game folder against. installedFrom
 * turns a patch folder into the map an install should add; summed and withoutRestore shrink or
 * trim such maps so failures read in a few lines; packedNow runs the packing tool to make an
 * installer. The GameFolder fixtures make a minimal game (Game.exe and www) and record it as
 * before, and installedOver lays an expected install over that record. The subclasses change the
 * folder's path, or add original files and then record before again.
 */
#include "tests/installer/game_folder.h"

#include <map>

#include "common/payload/bytes_hash.h"
#include "tests/harness/process.h"

namespace installer::harness {

namespace fs = std::filesystem;

namespace {

// The installed names of the fixtures' percent-named files, written out rather than decoded by
// the code under test.
const std::map<std::string, std::string> kInstalledNames = {
    {"%41+b.txt", "A b.txt"},
    {"%61%2Fb.txt", "a/b.txt"},
    {"%E2%80%BB%E5%85%A8%E5%9B%9E%E6%83%B3%E8%A7%A3%E9%94%81%E6%96%B9%E6%B3%95%E2%80%BB.txt",
     "\u203b\u5168\u56de\u60f3\u89e3\u9501\u65b9\u6cd5\u203b.txt"},
};

}  // namespace

Disk installedFrom(const fs::path& patch) {
  Disk disk;
  for (auto it = fs::recursive_directory_iterator(patch); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = utf8(it->path().filename());
    // Hidden names and Thumbs.db are litter; skipping recursion keeps a hidden folder's whole
    // contents out too, so ".git/x.txt" never appears.
    if (name.starts_with('.') || name == "Thumbs.db") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Folders enter only through the files below them, so a folder without files is left out.
    if (it->is_directory()) continue;
    fs::path parent = fs::relative(it->path().parent_path(), patch);
    std::string installed = name;
    if (name.starts_with('%')) {
      auto known = kInstalledNames.find(name);
      // An unlisted percent name is reported and skipped rather than decoded, so the expectation
      // never rests on the decoder under test.
      if (known == kInstalledNames.end()) {
        ADD_FAILURE() << "no installed name written out for " << name;
        continue;
      }
      installed = known->second;
    }
    // For a top-level file the parent is ".", so "./A b.txt" normalizes to "A b.txt"; a mapped
    // name such as "a/b.txt" brings its own folder.
    fs::path target = (parent / pathOf(installed)).lexically_normal();
    disk[genericUtf8(target)] = contentsOf(it->path());
    // Every ancestor gets a "/" entry, as diskOf records folders: "a/b.txt" also adds "a".
    for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      disk[genericUtf8(folder)] = "/";
    }
  }
  return disk;
}

Disk hiddenEntries(const Disk& disk) {
  Disk hidden;
  for (const auto& [path, contents] : disk) {
    if (fs::path(path).filename().string().starts_with('.')) hidden[path] = contents;
  }
  return hidden;
}

bool holdsTemporaryFileOf(const fs::path& folder, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (utf8(entry.path().filename()).starts_with("." + name + ".")) return true;
  }
  return false;
}

Disk summed(Disk disk) {
  for (auto& [path, contents] : disk) {
    // Contents of 80 bytes or fewer stay readable; a 100-byte file becomes "100 bytes, hash N".
    if (contents.size() <= 80) continue;
    contents = std::to_string(contents.size()) + " bytes, hash " +
               std::to_string(hashBytes(contents.data(), contents.size()));
  }
  return disk;
}

std::string restoreName(const fs::path& installer) {
  std::string name = utf8(installer.filename());
  // On POSIX the suffix is empty, so nothing is cut; on Windows "setup.exe" gives "Restore
  // setup.exe".
  if (name.ends_with(kExecutableSuffix)) name.resize(name.size() - kExecutableSuffix.size());
  return "Restore " + name + kExecutableSuffix;
}

Disk withoutRestore(Disk disk, const std::string& name) {
  // A missing name is inserted as empty, so the check below fails before erase removes it.
  const std::string restore = disk[name];
  // The literal is split because "\x7fE" would read E as another hex digit.
  EXPECT_TRUE(restore.starts_with("MZ") || restore.starts_with("\x7f"
                                                               "ELF"))
      << name;
  disk.erase(name);
  return summed(disk);
}

fs::path packedNow(const fs::path& patch, const fs::path& output,
                   const std::vector<std::string>& options) {
  fs::create_directories(output.parent_path());
  Launch launch;
  launch.input = Input::Closed;
  launch.captureErrors = true;
  launch.arguments = {utf8(patch), utf8(output), "--stub", utf8(fs::path(INSTALLER_STUB))};
  launch.arguments.insert(launch.arguments.end(), options.begin(), options.end());
  Outcome run = runIn(output.parent_path(), PACK_INSTALLER, launch);
  EXPECT_EQ(0, run.exitCode) << run.output;
  return output;
}

void GameFolder::SetUp() {
  fs::create_directories(game.parent_path());
  fs::create_directory(game);
  writeText(game / "Game.exe", "");
  fs::create_directory(game / "www");
  before = diskOf(game);
}

Disk GameFolder::installedOver(const fs::path& patch) const {
  Disk disk = before;
  // Patch entries overwrite the game's entries of the same path.
  for (auto& [path, contents] : installedFrom(patch)) disk[path] = contents;
  return disk;
}

GameInAJapaneseFolder::GameInAJapaneseFolder() {
  game = temp.path() / pathOf("ゲームの置き場") / "game";
}

void GameWithOriginals::SetUp() {
  GameFolder::SetUp();
  fs::create_directories(game / "www" / "data");
  writeText(game / "www" / "data" / "System.json", "original system\n");
  writeText(game / "www" / "data" / "Map001.json", "original map\n");
  // Recorded again so that before and installedOver include the originals.
  before = diskOf(game);
}

Disk GameWithOriginals::patchedWith(const fs::path& patch) const {
  return summed(installedOver(patch));
}

}  // namespace installer::harness
