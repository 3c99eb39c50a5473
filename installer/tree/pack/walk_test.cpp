#include "tree/pack/walk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "tree/pack/payload_writer.h"
#include "tree/pack/source_file.h"

namespace installer::packing {
namespace {

// A fresh folder holding the given files, removed with them.
class Patch {
 public:
  explicit Patch(const std::vector<std::string>& files)
      : path_(fs::temp_directory_path() / ("walk-test-" + std::to_string(std::random_device()()))) {
    for (const std::string& file : files) {
      fs::create_directories((path_ / file).parent_path());
      std::ofstream(path_ / file, std::ios::binary) << file;
    }
  }
  ~Patch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The table as "name" for a file and "name/first+count" for a folder, in table order.
std::string table(const Walk& walk) {
  std::string text;
  for (const Node& node : walk.nodes) {
    text += text.empty() ? "" : " ";
    text += node.name;
    if (node.isDir)
      text += "/" + std::to_string(node.firstChild) + "+" + std::to_string(node.childCount);
  }
  return text;
}

// The folders' children stand in byte order of the folders' tree paths: "patch/a-b" before
// "patch/a/c", as '-' comes before '/', though "a" is walked into before "a-b".
TEST(Walk, OrdersTheTableByTreePathsThenNames) {
  const Patch patch({"a/x.txt", "a/c/z.txt", "a-b/y.txt", "a.txt"});
  const Walk walk = walkPatch(patch.path());
  EXPECT_EQ("patch/1+3 a/4+2 a-b/6+1 a.txt c/7+1 x.txt y.txt z.txt", table(walk));
  EXPECT_TRUE(walk.findings.empty());
}

// A file that changes between the walk, which measures it, and its copy is not packed in part.
TEST(Walk, AFileThatChangesBeforeItIsCopiedIsNotPacked) {
  struct Case {
    const char* what;
    std::ios::openmode mode;
    std::string contents;
  } cases[] = {
      {"grown", std::ios::app, "more"},
      {"shrunk", std::ios::trunc, ""},
  };
  for (const Case& c : cases) {
    const Patch patch({"a.txt", "b.txt"});
    const Walk walk = walkPatch(patch.path());
    std::ofstream(patch.path() / "b.txt", std::ios::binary | c.mode) << c.contents;
    auto bytes = packedBytes(std::vector<char>(32, 'S'), walk, Effort::Release);
    ASSERT_FALSE(bytes) << c.what;
    EXPECT_EQ(shownPath(patch.path() / "b.txt") + ": it changed while it was being packed",
              bytes.error().message())
        << c.what;
  }
}

}  // namespace
}  // namespace installer::packing
