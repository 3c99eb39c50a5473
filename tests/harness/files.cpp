/*
 * Provides the file helpers the tests share. Paths pass to and from UTF-8 or UTF-16 through
 * std::u8string, so no code page is involved. makeTree writes a tree from entries, and diskOf
 * reads a tree back into a sorted map that can be compared with an expected one. TempFolder owns a
 * randomly named folder and removes it when destroyed.
 */
#include "tests/harness/files.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace installer::harness {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  // Copies the char8_t units byte for byte, so the text stays UTF-8.
  return {text.begin(), text.end()};
}

fs::path pathOf(std::string_view utf8Text) {
  return fs::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}

std::string genericUtf8(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

std::wstring widened(std::string_view utf8Text) { return pathOf(utf8Text).wstring(); }

std::string narrowed(std::wstring_view text) { return utf8(fs::path(text)); }

std::string contentsOf(const fs::path& file) {
  // A file that cannot be opened gives an empty stream, and so an empty string, with no error.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string pictureLike(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // One draw decides whether the byte is zero (one time in ten), and only otherwise does a second
  // draw give its value. The same seed and size therefore give the same bytes.
  for (char& byte : bytes) byte = static_cast<char>(random() % 10 == 0 ? 0 : random());
  return bytes;
}

void makeTree(const fs::path& root, const std::vector<Entry>& entries) {
  fs::create_directories(root);
  for (const Entry& entry : entries) {
    const fs::path path = root / pathOf(entry.path);
    // Parent folders are made for every entry, so a tree need not list its folders.
    fs::create_directories(path.parent_path());
    if (entry.path.ends_with('/')) {
      fs::create_directories(path);
    } else if (entry.link) {
      // The target is stored as given, so a relative target is resolved from the link's folder.
      fs::create_symlink(pathOf(entry.target), path);
    } else {
      writeText(path, entry.target);
    }
  }
}

Disk diskOf(const fs::path& root) {
  Disk disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The iterator does not descend into linked folders, but is_directory and contentsOf follow
    // links, so a link shows up as its target's contents.
    disk[genericUtf8(fs::relative(entry.path(), root))] =
        entry.is_directory() ? "/" : contentsOf(entry.path());
  }
  return disk;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(utf8(entry.path().filename()));
  // Sorted, because directory_iterator gives no order.
  std::sort(names.begin(), names.end());
  return names;
}

// Tests run in parallel: a name another test took already is passed over, as making the folder
// fails there.
TempFolder::TempFolder() {
  std::random_device random;
  while (path_.empty()) {
    const fs::path candidate =
        fs::temp_directory_path() / ("installer-test-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = candidate;
    // When a name already exists, create_directory returns false with no error, and the loop draws
    // another name. Any error leaves path_ empty and stops.
    if (error) return;
  }
}

TempFolder::~TempFolder() {
  // Errors are ignored, so the destructor never throws.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace installer::harness
