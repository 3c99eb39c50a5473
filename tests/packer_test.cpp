// The packer, run on small patch trees: what it refuses, what it only warns about, and what it
// remembers between builds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "process.h"
#include "tree/digest.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// One entry of a tree to pack: a file (with `target` as its contents), a folder (a path ending
// in '/') or a symbolic link (`link` set, pointing at `target`).
struct Entry {
  std::string path;
  std::string target;
  bool link = false;
};

void makeTree(const fs::path& root, const std::vector<Entry>& entries) {
  fs::create_directories(root);
  for (const Entry& entry : entries) {
    fs::path path = root / entry.path;
    fs::create_directories(path.parent_path());
    if (entry.path.ends_with('/')) {
      fs::create_directories(path);
    } else if (entry.link) {
      fs::create_symlink(entry.target, path);
    } else {
      std::ofstream(path, std::ios::binary) << entry.target;
    }
  }
}

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Kind { Unsafe, Fatal, Notice };

// What the packer says about one entry; `path` is relative to the patch folder.
struct Said {
  Kind kind;
  std::string path;
  std::string reason;
};

struct Case {
  const char* what;
  std::vector<Entry> tree;
  std::vector<Said> said;  // in the packer's order: by path
};

// The whole standard error of one run, and its exit code.
std::string expectedOutput(const std::string& patch, const std::vector<Said>& said, bool allow) {
  std::string text;
  std::set<std::string> unsafe;
  for (const Said& s : said) {
    bool error = s.kind == Kind::Fatal || (s.kind == Kind::Unsafe && !allow);
    if (error && s.kind == Kind::Unsafe) unsafe.insert(s.path);
    text += std::string("patch_packer: ") + (error ? "error" : "warning") + ": \"" + patch + "/" +
            s.path + "\": " + s.reason + "\n";
  }
  if (!unsafe.empty()) {
    text += "patch_packer: " + std::to_string(unsafe.size()) +
            (unsafe.size() == 1 ? " entry" : " entries") +
            " would not install as meant on a player's machine; to build anyway, pass "
            "--allow-unsafe-names (ALLOW_UNSAFE_NAMES of add_patch_installer, "
            "-DINSTALLER_ALLOW_UNSAFE_NAMES=ON for the installer)\n";
  }
  return text;
}

int expectedExitCode(const std::vector<Said>& said, bool allow) {
  for (const Said& s : said) {
    if (s.kind == Kind::Fatal || (s.kind == Kind::Unsafe && !allow)) return 1;
  }
  return 0;
}

class Packer : public ::testing::Test {
 protected:
  Outcome pack(const std::vector<std::string>& options = {}) {
    Launch launch{.input = Input::Closed, .captureErrors = true};
    launch.arguments = options;
    launch.arguments.insert(launch.arguments.end(), {patch.string(), output.string(), "elf"});
    return runIn(temp.path(), PATCH_PACKER, launch);
  }

  TempFolder temp;
  fs::path patch = temp.path() / "patch";
  fs::path output = temp.path() / "tree.s";
};

TEST_F(Packer, NamesEveryEntryThatWouldNotInstallAsMeant) {
  const std::string outside = "outside the patch";
  const Case cases[] = {
      {"clean", {{"a.txt", "a"}, {"www/data/System.json", "{}"}, {"%41+b.txt", "A b"}}, {}},
      {"bad escape",
       {{"%4G.txt", "x"}},
       {{Kind::Unsafe, "%4G.txt", R"(invalid URL escape "%4G")"}}},
      {"way out",
       {{"%2E%2E%2Fup.txt", "x"}},
       {{Kind::Unsafe, "%2E%2E%2Fup.txt",
         R"(invalid file name "%2E%2E%2Fup.txt": it leads outside the game directory)"}}},
      {"way out on Windows",
       {{"www/%2E%2E%5C%2E%2E%5Cup.txt", "x"}},
       {{Kind::Unsafe, "www/%2E%2E%5C%2E%2E%5Cup.txt",
         R"(invalid file name "%2E%2E%5C%2E%2E%5Cup.txt": it leads outside the game directory)"}}},
      {"drive on Windows",
       {{"%43%3A%5Cup.txt", "x"}},
       {{Kind::Unsafe, "%43%3A%5Cup.txt",
         R"(invalid file name "%43%3A%5Cup.txt": it leads outside the game directory)"}}},
      {"NUL byte",
       {{"%00.txt", "x"}},
       {{Kind::Unsafe, "%00.txt", R"(invalid file name "%00.txt": it holds a NUL byte)"}}},
      {"device names",
       {{"CON.txt", "x"}, {"%6E%75%6C.txt", "x"}, {"aux/x.txt", "x"}},
       {{Kind::Unsafe, "%6E%75%6C.txt",
         R"(Windows cannot create "nul.txt": the name is reserved for a device)"},
        {Kind::Unsafe, "CON.txt",
         R"(Windows cannot create "CON.txt": the name is reserved for a device)"},
        {Kind::Unsafe, "aux",
         R"(Windows cannot create "aux": the name is reserved for a device)"}}},
      {"characters and endings",
       {{"a:b.txt", "x"},
        {"why%3F.txt", "x"},
        {"%77%68%79%3F.txt", "x"},
        {"end.", "x"},
        {"end ", "x"}},
       {{Kind::Unsafe, "%77%68%79%3F.txt", R"(Windows cannot create "why?.txt": it holds "?")"},
        {Kind::Unsafe, "a:b.txt", R"(Windows cannot create "a:b.txt": it holds ":")"},
        {Kind::Unsafe, "end ", R"(Windows cannot create "end ": it ends with a space)"},
        {Kind::Unsafe, "end.", R"(Windows cannot create "end.": it ends with a dot)"}}},
      {"not UTF-8",
       {{"\xff.txt", "x"}, {"%FE.txt", "x"}},
       {{Kind::Unsafe, "%FE.txt", R"(its installed name "\xfe.txt" is not valid UTF-8)"},
        {Kind::Unsafe, "\\xff.txt", "the name is not valid UTF-8"}}},
      {"letter case",
       {{"A.txt", "x"}, {"a.txt", "x"}, {"Data/x.txt", "x"}, {"data/y.txt", "x"}},
       {{Kind::Unsafe, "a.txt",
         "installs as \"a.txt\", which Windows takes for \"A.txt\" from \"" +
             std::string("@/A.txt\"")},
        {Kind::Unsafe, "data/y.txt",
         "installs as \"data/y.txt\", which Windows takes for \"Data\" from \"@/Data/x.txt\""}}},
      {"one installed path for two files, or for a file and a folder",
       {{"%41.txt", "x"}, {"A.txt", "x"}, {"a", "x"}, {"%61%2Fb.txt", "x"}},
       {{Kind::Unsafe, "A.txt", "installs as \"A.txt\", as does \"@/%41.txt\""},
        {Kind::Unsafe, "a", "installs as \"a\", which \"@/%61%2Fb.txt\" needs as a folder"}}},
      {"a file where another file needs a folder",
       {{"b", "x"}, {"w/%2E%2E%2Fb%2Fc.txt", "x"}},
       {{Kind::Unsafe, "w/%2E%2E%2Fb%2Fc.txt",
         "installs as \"b/c.txt\", which needs \"b\" as a folder, but \"@/b\" installs as that "
         "file"}}},
      {"link to a file",
       {{"../outside.txt", outside}, {"l.txt", "../outside.txt", true}},
       {{Kind::Unsafe, "l.txt", "a symbolic link: the file it points to is packed in its place"}}},
      {"link to a folder",
       {{"a.txt", "x"}, {"../outside/x.txt", outside}, {"l", "../outside", true}},
       {{Kind::Fatal, "l", "a symbolic link to a folder cannot be packed"}}},
      {"link to nothing",
       {{"a.txt", "x"}, {"l.txt", "missing.txt", true}},
       {{Kind::Fatal, "l.txt", "a symbolic link to nothing"}}},
      {"folders without files",
       {{"a.txt", "x"}, {"empty/", ""}, {"e/f/g/", ""}, {"e/.keep", ""}},
       {{Kind::Notice, "e", "a folder with no file in it installs nothing"},
        {Kind::Notice, "empty", "a folder with no file in it installs nothing"}}},
      {"everything at once",
       {{"CON.txt", "x"}, {"%4G.txt", "x"}, {"empty/", ""}, {"www/a:b", "x"}},
       {{Kind::Unsafe, "%4G.txt", R"(invalid URL escape "%4G")"},
        {Kind::Unsafe, "CON.txt",
         R"(Windows cannot create "CON.txt": the name is reserved for a device)"},
        {Kind::Notice, "empty", "a folder with no file in it installs nothing"},
        {Kind::Unsafe, "www/a:b", R"(Windows cannot create "a:b": it holds ":")"}}},
  };
  for (const Case& c : cases) {
    fs::remove_all(patch);
    makeTree(patch, c.tree);
    std::vector<Said> said = c.said;
    for (Said& s : said) {
      if (auto at = s.reason.find("\"@/"); at != std::string::npos)
        s.reason.replace(at + 1, 1, patch.string());
    }
    for (bool allow : {false, true}) {
      fs::remove(output);
      Outcome run = pack(allow ? std::vector<std::string>{"--allow-unsafe-names"}
                               : std::vector<std::string>{});
      EXPECT_EQ(expectedOutput(patch.string(), said, allow), run.output) << c.what;
      EXPECT_EQ(expectedExitCode(said, allow), run.exitCode) << c.what;
      EXPECT_EQ(run.exitCode == 0, fs::exists(output)) << c.what;
    }
  }
}

std::string hashText(std::string_view contents) {
  char text[20];
  std::snprintf(
      text, sizeof text, "%016llx",
      static_cast<unsigned long long>(TreeDigest::ofBytes(contents.data(), contents.size())));
  return text;
}

// Each file's hash is read back from the earlier output as long as its size and modification
// time are the same, so a build with nothing new reads no file.
TEST_F(Packer, RereadsOnlyFilesThatChanged) {
  makeTree(patch, {{"a.txt", "one"}, {"empty/", ""}});
  Outcome first = pack({"--allow-unsafe-names"});
  EXPECT_EQ("patch_packer: warning: \"" + patch.string() +
                "/empty\": a folder with no file in it installs nothing\n",
            first.output);
  EXPECT_NE(std::string::npos, contentsOf(output).find(" " + hashText("one") + " "));

  // Same size and time, other bytes: the file is not read again.
  const fs::file_time_type time = fs::last_write_time(patch / "a.txt");
  std::ofstream(patch / "a.txt", std::ios::binary) << "two";
  fs::last_write_time(patch / "a.txt", time);
  const std::string before = contentsOf(output);
  Outcome unchanged = pack({"--allow-unsafe-names"});
  EXPECT_EQ("", unchanged.output);
  EXPECT_EQ(0, unchanged.exitCode);
  EXPECT_EQ(before, contentsOf(output));

  fs::last_write_time(patch / "a.txt", time + std::chrono::seconds(1));
  Outcome touched = pack({"--allow-unsafe-names"});
  EXPECT_EQ(0, touched.exitCode);
  EXPECT_NE(std::string::npos, contentsOf(output).find(" " + hashText("two") + " "));
}

// Turning the option off again must not let the names through because the output is current.
TEST_F(Packer, RefusesUnsafeNamesEvenWhenTheOutputIsCurrent) {
  makeTree(patch, {{"CON.txt", "x"}});
  ASSERT_EQ(0, pack({"--allow-unsafe-names"}).exitCode);
  Outcome strict = pack();
  EXPECT_EQ(1, strict.exitCode);
  EXPECT_NE(std::string::npos, strict.output.find("error: \"" + patch.string() + "/CON.txt\""));
}

}  // namespace
}  // namespace installer::harness
