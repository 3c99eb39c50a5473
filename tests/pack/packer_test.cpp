// The packer, run on small patch trees: what it refuses, what it only warns about, and what it
// remembers between builds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/harness/files.h"
#include "tests/harness/pe_files.h"
#include "tests/harness/process.h"
#include "tests/pack/packing_tool.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// The tail of the line that ends a refusal of unsafe names.
const std::string kBuildAnyway =
    " would not install as meant on a player's machine; to build anyway, pass "
    "--allow-unsafe-names\n";

// The tail of the percent rule's message.
const std::string kWriteAPercent =
    "; a name that starts with % is decoded, so write each literal % as %25";

// The warning for a patch without a www folder, which most of the trees here are.
const std::string kNoWww =
    "pack_installer: warning: @/patch: holds no www folder: the patch only writes files "
    "beside Game.exe\n";

// One tree, and the tool's whole output for it, strict and with unsafe names allowed; "@" stands
// for the test's folder, which holds the patch folder "patch" and the output "installer".
struct Case {
  // Printed after each failed expectation, so a failure names the case it came from.
  const char* what;
  // Made under the patch folder afresh for each case. The cases write a folder as a name ending in
  // "/", and a symbolic link as a third value of true, with its target as the second value.
  std::vector<Entry> tree;
  // Compared whole with EXPECT_EQ, so an extra, missing or reordered line fails the case. In the
  // cases, the messages come in byte order of the patch path, not tree order. For example
  // "%6E%75%6C.txt", then "CON.txt", then "aux", since '%' sorts before 'C' and 'C' before 'a'.
  std::string strict;
  // 1 wherever an error line is printed, 0 where there are only warnings. The loop below also
  // expects the installer to exist exactly when this is 0.
  int strictExit;
  // With --allow-unsafe-names, each unsafe-name error is printed as a warning and the file is
  // still packed: "characters and endings" writes all 5 files. The link cases keep their errors
  // either way.
  std::string allowed;
  // Equal to strictExit only in the cases that refuse links, or that had nothing unsafe to allow.
  int allowedExit;
};

// Each tree is packed twice, strict and then allowed, so one table fixes both behaviours. The "N
// entries" count takes in only refused names, never warnings: "everything at once" prints four
// lines but counts 3. It also shows no kNoWww line, because www/a:b makes a www folder.
TEST_F(Packer, NamesEveryEntryThatWouldNotInstallAsMeant) {
  // Contents of files lying beside the patch folder, which the patch reaches only through its
  // links.
  const std::string outside = "outside the patch";
  // Litter is left out whether unsafe names are allowed or not.
  const std::string litter =
      "pack_installer: warning: @/patch/Thumbs.db: left out: Windows makes this file for "
      "itself\n"
      "pack_installer: warning: @/patch/www/img: a folder with no file in it installs "
      "nothing\n"
      "pack_installer: warning: @/patch/www/img/Desktop.INI: left out: Windows makes this "
      "file for itself\n"
      "pack_installer: warning: @/patch/www/img/desktop.ini: left out: Windows makes this "
      "file for itself\n" +
      wrote("@/installer", "2 files");
  const Case cases[] = {
      {"clean",
       {{"a.txt", "a"}, {"www/data/System.json", "{}"}, {"%41+b.txt", "A b"}},
       wrote("@/installer", "3 files"),
       0,
       wrote("@/installer", "3 files"),
       0},
      {"bad escape",
       {{"%4G.txt", "x"}},
       kNoWww + "pack_installer: error: @/patch/%4G.txt: invalid URL escape \"%4G\"" +
           kWriteAPercent +
           "\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww + "pack_installer: warning: @/patch/%4G.txt: invalid URL escape \"%4G\"" +
           kWriteAPercent + "\n" + wrote("@/installer", "1 file"),
       0},
      {"a literal percent sign",
       {{"%NOTE%.txt", "x"}},
       kNoWww + "pack_installer: error: @/patch/%NOTE%.txt: invalid URL escape \"%NO\"" +
           kWriteAPercent + "\npack_installer: 1 entry" + kBuildAnyway,
       1,
       kNoWww + "pack_installer: warning: @/patch/%NOTE%.txt: invalid URL escape \"%NO\"" +
           kWriteAPercent + "\n" + wrote("@/installer", "1 file"),
       0},
      {"way out",
       {{"%2E%2E%2Fup.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%2E%2E%2Fup.txt: invalid file name "
           "\"%2E%2E%2Fup.txt\": it leads outside the game directory\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%2E%2E%2Fup.txt: invalid file name "
           "\"%2E%2E%2Fup.txt\": it leads outside the game directory\n" +
           wrote("@/installer", "1 file"),
       0},
      {"way out on Windows",
       {{"www/%2E%2E%5C%2E%2E%5Cup.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/www/%2E%2E%5C%2E%2E%5Cup.txt: invalid file name "
           "\"%2E%2E%5C%2E%2E%5Cup.txt\": it leads outside the game directory\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/www/%2E%2E%5C%2E%2E%5Cup.txt: invalid file name "
           "\"%2E%2E%5C%2E%2E%5Cup.txt\": it leads outside the game directory\n" +
           wrote("@/installer", "1 file"),
       0},
      {"drive on Windows",
       {{"%43%3A%5Cup.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%43%3A%5Cup.txt: invalid file name "
           "\"%43%3A%5Cup.txt\": it leads outside the game directory\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%43%3A%5Cup.txt: invalid file name "
           "\"%43%3A%5Cup.txt\": it leads outside the game directory\n" +
           wrote("@/installer", "1 file"),
       0},
      {"way out, in lower-case escapes",
       {{"%2e%2e%2fup.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%2e%2e%2fup.txt: invalid file name "
           "\"%2e%2e%2fup.txt\": it leads outside the game directory\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%2e%2e%2fup.txt: invalid file name "
           "\"%2e%2e%2fup.txt\": it leads outside the game directory\n" +
           wrote("@/installer", "1 file"),
       0},
      {"NUL byte",
       {{"%00.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%00.txt: invalid file name \"%00.txt\": it holds a "
           "NUL byte\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%00.txt: invalid file name \"%00.txt\": it holds a "
           "NUL byte\n" +
           wrote("@/installer", "1 file"),
       0},
      {"device names",
       {{"CON.txt", "x"}, {"%6E%75%6C.txt", "x"}, {"aux/x.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%6E%75%6C.txt: Windows cannot create \"nul.txt\": the "
           "name is reserved for a device\n"
           "pack_installer: error: @/patch/CON.txt: Windows cannot create \"CON.txt\": the name "
           "is reserved for a device\n"
           "pack_installer: error: @/patch/aux: Windows cannot create \"aux\": the name is "
           "reserved for a device\n"
           "pack_installer: 3 entries" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%6E%75%6C.txt: Windows cannot create \"nul.txt\": "
           "the name is reserved for a device\n"
           "pack_installer: warning: @/patch/CON.txt: Windows cannot create \"CON.txt\": the name "
           "is reserved for a device\n"
           "pack_installer: warning: @/patch/aux: Windows cannot create \"aux\": the name is "
           "reserved for a device\n" +
           wrote("@/installer", "3 files"),
       0},
      {"characters and endings",
       {{"a:b.txt", "x"},
        {"why%3F.txt", "x"},
        {"%77%68%79%3F.txt", "x"},
        {"end.", "x"},
        {"end ", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%77%68%79%3F.txt: Windows cannot create \"why?.txt\": "
           "it holds \"?\"\n"
           "pack_installer: error: @/patch/a:b.txt: Windows cannot create \"a:b.txt\": it holds "
           "\":\"\n"
           "pack_installer: error: \"@/patch/end \": Windows cannot create \"end \": it ends with "
           "a "
           "space\n"
           "pack_installer: error: @/patch/end.: Windows cannot create \"end.\": it ends with a "
           "dot\n"
           "pack_installer: 4 entries" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%77%68%79%3F.txt: Windows cannot create "
           "\"why?.txt\": it holds \"?\"\n"
           "pack_installer: warning: @/patch/a:b.txt: Windows cannot create \"a:b.txt\": it "
           "holds \":\"\n"
           "pack_installer: warning: \"@/patch/end \": Windows cannot create \"end \": it ends "
           "with a "
           "space\n"
           "pack_installer: warning: @/patch/end.: Windows cannot create \"end.\": it ends with a "
           "dot\n" +
           wrote("@/installer", "5 files"),
       0},
      {"not UTF-8",
       {{"\xff.txt", "x"}, {"%FE.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%FE.txt: its installed name \"\\xfe.txt\" is not valid "
           "UTF-8\n"
           "pack_installer: error: \"@/patch/\\xff.txt\": the name is not valid UTF-8\n"
           "pack_installer: 2 entries" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%FE.txt: its installed name \"\\xfe.txt\" is not "
           "valid UTF-8\n"
           "pack_installer: warning: \"@/patch/\\xff.txt\": the name is not valid UTF-8\n" +
           wrote("@/installer", "2 files"),
       0},
      {"UTF-16 surrogates encoded as UTF-8",
       {{"\xED\xA0\x80.txt", "x"}, {"%ED%B0%80.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/%ED%B0%80.txt: its installed name "
           "\"\\xed\\xb0\\x80.txt\" is not valid UTF-8\n"
           "pack_installer: error: \"@/patch/\\xed\\xa0\\x80.txt\": the name is not valid UTF-8\n"
           "pack_installer: 2 entries" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/%ED%B0%80.txt: its installed name "
           "\"\\xed\\xb0\\x80.txt\" is not valid UTF-8\n"
           "pack_installer: warning: \"@/patch/\\xed\\xa0\\x80.txt\": the name is not valid "
           "UTF-8\n" +
           wrote("@/installer", "2 files"),
       0},
      {"letter case",
       {{"A.txt", "x"}, {"a.txt", "x"}, {"Text/x.txt", "x"}, {"text/y.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/a.txt: installs as \"a.txt\", which Windows takes for "
           "\"A.txt\" from @/patch/A.txt\n"
           "pack_installer: error: @/patch/text/y.txt: installs as \"text/y.txt\", which Windows "
           "takes for \"Text\" from @/patch/Text/x.txt\n"
           "pack_installer: 2 entries" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/a.txt: installs as \"a.txt\", which Windows takes "
           "for \"A.txt\" from @/patch/A.txt\n"
           "pack_installer: warning: @/patch/text/y.txt: installs as \"text/y.txt\", which "
           "Windows takes for \"Text\" from @/patch/Text/x.txt\n" +
           wrote("@/installer", "4 files"),
       0},
      {"one installed path for two files, or for a file and a folder",
       {{"%41.txt", "x"}, {"A.txt", "x"}, {"a", "x"}, {"%61%2Fb.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/A.txt: installs as \"A.txt\", as does "
           "@/patch/%41.txt\n"
           "pack_installer: error: @/patch/a: installs as \"a\", which @/patch/%61%2Fb.txt "
           "needs as a folder\n"
           "pack_installer: 2 entries" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/A.txt: installs as \"A.txt\", as does "
           "@/patch/%41.txt\n"
           "pack_installer: warning: @/patch/a: installs as \"a\", which @/patch/%61%2Fb.txt "
           "needs as a folder\n" +
           wrote("@/installer", "4 files"),
       0},
      {"a file where another file needs a folder",
       {{"b", "x"}, {"w/%2E%2E%2Fb%2Fc.txt", "x"}},
       kNoWww +
           "pack_installer: error: @/patch/w/%2E%2E%2Fb%2Fc.txt: installs as \"b/c.txt\", which "
           "needs \"b\" as a folder, but @/patch/b installs as that file\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/w/%2E%2E%2Fb%2Fc.txt: installs as \"b/c.txt\", which "
           "needs \"b\" as a folder, but @/patch/b installs as that file\n" +
           wrote("@/installer", "2 files"),
       0},
      {"link to a file",
       {{"../outside.txt", outside}, {"l.txt", "../outside.txt", true}},
       kNoWww +
           "pack_installer: error: @/patch/l.txt: a symbolic link: the file it points to is "
           "packed in its place\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/l.txt: a symbolic link: the file it points to is "
           "packed in its place\n" +
           wrote("@/installer", "1 file"),
       0},
      {"link to a folder",
       {{"a.txt", "x"}, {"../outside/x.txt", outside}, {"l", "../outside", true}},
       kNoWww + "pack_installer: error: @/patch/l: a symbolic link to a folder cannot be packed\n",
       1,
       kNoWww + "pack_installer: error: @/patch/l: a symbolic link to a folder cannot be packed\n",
       1},
      {"link to nothing",
       {{"a.txt", "x"}, {"l.txt", "missing.txt", true}},
       kNoWww + "pack_installer: error: @/patch/l.txt: a symbolic link to nothing\n",
       1,
       kNoWww + "pack_installer: error: @/patch/l.txt: a symbolic link to nothing\n",
       1},
      {"links in a loop",
       {{"a.txt", "x"}, {"l", "l", true}, {"m", "n", true}, {"n", "m", true}},
       kNoWww + "pack_installer: error: @/patch/l: a symbolic link that goes round in a loop\n"
                "pack_installer: error: @/patch/m: a symbolic link that goes round in a loop\n"
                "pack_installer: error: @/patch/n: a symbolic link that goes round in a loop\n",
       1,
       kNoWww + "pack_installer: error: @/patch/l: a symbolic link that goes round in a loop\n"
                "pack_installer: error: @/patch/m: a symbolic link that goes round in a loop\n"
                "pack_installer: error: @/patch/n: a symbolic link that goes round in a loop\n",
       1},
      {"folders without files",
       {{"a.txt", "x"}, {"empty/", ""}, {"e/f/g/", ""}, {"e/.keep", ""}},
       kNoWww +
           "pack_installer: warning: @/patch/e: a folder with no file in it installs nothing\n"
           "pack_installer: warning: @/patch/empty: a folder with no file in it installs "
           "nothing\n" +
           wrote("@/installer", "1 file"),
       0,
       kNoWww +
           "pack_installer: warning: @/patch/e: a folder with no file in it installs nothing\n"
           "pack_installer: warning: @/patch/empty: a folder with no file in it installs "
           "nothing\n" +
           wrote("@/installer", "1 file"),
       0},
      {"litter: hidden names silently, the Windows files each by name",
       {{"a.txt", "x"},
        {".DS_Store", "x"},
        {".git/config", "x"},
        {"Thumbs.db", "x"},
        {"www/img/desktop.ini", "x"},
        {"www/img/Desktop.INI", "x"},
        {"www/x.png", "x"}},
       litter,
       0,
       litter,
       0},
      {"everything at once",
       {{"CON.txt", "x"}, {"%4G.txt", "x"}, {"empty/", ""}, {"www/a:b", "x"}},
       "pack_installer: error: @/patch/%4G.txt: invalid URL escape \"%4G\"" + kWriteAPercent +
           "\n"
           "pack_installer: error: @/patch/CON.txt: Windows cannot create \"CON.txt\": the name "
           "is reserved for a device\n"
           "pack_installer: warning: @/patch/empty: a folder with no file in it installs "
           "nothing\n"
           "pack_installer: error: @/patch/www/a:b: Windows cannot create \"a:b\": it holds "
           "\":\"\n"
           "pack_installer: 3 entries" +
           kBuildAnyway,
       1,
       "pack_installer: warning: @/patch/%4G.txt: invalid URL escape \"%4G\"" + kWriteAPercent +
           "\n"
           "pack_installer: warning: @/patch/CON.txt: Windows cannot create \"CON.txt\": the "
           "name is reserved for a device\n"
           "pack_installer: warning: @/patch/empty: a folder with no file in it installs "
           "nothing\n"
           "pack_installer: warning: @/patch/www/a:b: Windows cannot create \"a:b\": it holds "
           "\":\"\n" +
           wrote("@/installer", "3 files"),
       0},
      {"an unsafe name, then entries that only draw warnings",
       {{"CON.txt", "x"}, {"Thumbs.db", "x"}, {"empty/", ""}},
       kNoWww +
           "pack_installer: error: @/patch/CON.txt: Windows cannot create \"CON.txt\": the name "
           "is reserved for a device\n"
           "pack_installer: warning: @/patch/Thumbs.db: left out: Windows makes this file for "
           "itself\n"
           "pack_installer: warning: @/patch/empty: a folder with no file in it installs "
           "nothing\n"
           "pack_installer: 1 entry" +
           kBuildAnyway,
       1,
       kNoWww +
           "pack_installer: warning: @/patch/CON.txt: Windows cannot create \"CON.txt\": the "
           "name is reserved for a device\n"
           "pack_installer: warning: @/patch/Thumbs.db: left out: Windows makes this file for "
           "itself\n"
           "pack_installer: warning: @/patch/empty: a folder with no file in it installs "
           "nothing\n" +
           wrote("@/installer", "1 file"),
       0},
  };
  // The patch folder is removed and rebuilt for each case, so entries of one tree cannot leak into
  // the next.
  for (const Case& c : cases) {
    fs::remove_all(patch);
    makeTree(patch, c.tree);
    // Strict first, then allowed, on the same tree. The output is removed before each run, so the
    // existence check below sees only that run's result.
    for (bool allow : {false, true}) {
      fs::remove(output);
      Outcome run = pack(allow ? std::vector<std::string>{"--allow-unsafe-names"}
                               : std::vector<std::string>{});
      EXPECT_EQ(allow ? c.allowed : c.strict, run.output) << c.what;
      EXPECT_EQ(allow ? c.allowedExit : c.strictExit, run.exitCode) << c.what;
      // A refused build must leave no installer behind, and an accepted one must leave one.
      EXPECT_EQ(run.exitCode == 0, fs::exists(output)) << c.what;
    }
  }
}

// A folder packed a level too high or too low, or the whole game, makes no installer; a runtime
// file goes in only when asked for, the player's saves never.
TEST_F(Packer, RefusesAPatchLaidOutUnlikeTheGameFolder) {
  // Refused without --allow-runtime-files. The "asked for" row shows the same file turning into a
  // warning and being packed.
  const std::string runtime =
      "pack_installer: error: @/patch/nw.dll: a library of the game's runtime, not a "
      "patch's: every player has it already; leave it out of the patch, or pass "
      "--allow-runtime-files to replace it anyway\n";
  // Refused even with both allow options, as the last row passes both: no option lets saves
  // through.
  const std::string saves =
      "pack_installer: error: @/patch/www/save: the player's saves: an installer must never "
      "replace them; leave it out of the patch\n";
  // Unlike Case, one run per tree, with its own options. `said` is the whole expected output.
  struct Row {
    const char* what;
    std::vector<Entry> tree;
    std::vector<std::string> options;
    std::string said;
    int exitCode;
  } rows[] = {
      {"www a level down",
       {{"MyPatch/www/data/System.json", "{}"}},
       {},
       "pack_installer: error: @/patch/MyPatch: holds the patch's www folder, a level below "
       "the folder given: pack this folder\n",
       1},
      {"the www folder itself",
       {{"data/System.json", "{}"}, {"img/pictures/a.png", "a"}},
       {},
       "pack_installer: error: @/patch: holds data and img, the contents of a www folder: put "
       "them into a folder named www inside it\n",
       1},
      {"www's folders beside it",
       {{"www/data/System.json", "{}"}, {"img/pictures/a.png", "a"}, {"js/plugins.js", "p"}},
       {},
       "pack_installer: error: @/patch: img and js lie beside www, where the game never reads "
       "them: move them into www\n",
       1},
      {"a runtime file", {{"nw.dll", "x"}, {"www/data/System.json", "{}"}}, {}, runtime, 1},
      {"a runtime file, asked for",
       {{"nw.dll", "x"}, {"www/data/System.json", "{}"}},
       {"--allow-runtime-files"},
       "pack_installer: warning: @/patch/nw.dll: a library of the game's runtime: it "
       "replaces the player's copy, as --allow-runtime-files asks\n" +
           wrote("@/installer", "2 files"),
       0},
      {"saves, with runtime files asked for",
       {{"www/save/file1.rpgsave", "x"}, {"www/data/System.json", "{}"}},
       {"--allow-runtime-files", "--allow-unsafe-names"},
       saves,
       1},
  };
  // Here the output is removed after each row rather than before. The existence check still sees
  // only the row's own run.
  for (const Row& row : rows) {
    fs::remove_all(patch);
    makeTree(patch, row.tree);
    Outcome run = pack(row.options);
    EXPECT_EQ(row.said, run.output) << row.what;
    EXPECT_EQ(row.exitCode, run.exitCode) << row.what;
    EXPECT_EQ(run.exitCode == 0, fs::exists(output)) << row.what;
    fs::remove(output);
  }
}

// A path longer than the system takes is one error: the folders above it are not empty.
TEST_F(Packer, NamesAPathTooLongToReadOnce) {
  // A www file, so the only line printed is the long-path error, with no warning about a missing
  // www folder.
  makeTree(patch, {{"www/a.txt", "x"}});
  // Made step by step from inside, since no single call takes the whole path.
  const std::string part(200, 'd');
  // The chain is built relative to an open folder with mkdirat and openat. Each level adds 201
  // bytes, so 25 levels come to 5025 bytes, past what a single call accepts.
  fs::path deep = patch / "deep";
  fs::create_directories(deep);
  int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string relative;
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(0, mkdirat(fd, part.c_str(), 0755));
    int inner = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    // The outer descriptor is closed once the inner one is open, so only one is held at a time.
    close(fd);
    fd = inner;
    // Kept so the expected path can be cut from it at the first level too long.
    relative += "/" + part;
  }
  close(fd);
  Outcome run = pack();
  // The first folder whose path is longer than the system's limit of 4095 bytes.
  size_t levels = 1;
  // Finds the first level whose full path exceeds 4095 bytes, counting the real temp path though
  // "@" stands for it in the output. For example, with a 20-byte temp path, level 20 gives 20 + 11
  // + 4020 = 4051, which still fits, and level 21 gives 4252. The loop stops at 21.
  while (temp.path().string().size() + std::string("/patch/deep").size() + levels * 201 <= 4095)
    ++levels;
  const std::string tooLong = "@/patch/deep" + relative.substr(0, levels * 201);
  // Exactly one error, for that first folder: nothing deeper is reported, and no folder above it
  // is called empty.
  EXPECT_EQ("pack_installer: error: " + tooLong + ": File name too long\n", run.output);
  EXPECT_EQ(1, run.exitCode);
  // Removed from inside as well.
  std::string cleanup = "cd '" + deep.string() + "' && for i in $(seq 25); do cd " + part +
                        "; done; for i in $(seq 25); do cd .. && rm -rf " + part + "; done";
  ASSERT_EQ(0, std::system(cleanup.c_str()));
}

// A chain of folders a thousand deep with one file at the bottom: the walk keeps names, not
// paths, so that its memory grows with the depth and not with the square of it.
TEST_F(Packer, PacksADeepChainOfFoldersInLittleMemory) {
  // Under www, so the tool prints no missing-www warning.
  fs::path bottom = patch / "www";
  fs::create_directories(bottom);
  // `/=` extends the path and then creates that folder, so each "a" is made inside the previous
  // one. The bottom path is about 2000 bytes, still under the limit.
  for (int level = 0; level < 1000; ++level) fs::create_directory(bottom /= "a");
  writeText(bottom / "f.txt", "x");
  Outcome run = pack();
  // No empty-folder warnings, since every folder leads down to f.txt.
  EXPECT_EQ(wrote("@/installer", "1 file"), run.output);
  EXPECT_EQ(0, run.exitCode);
  // Peak memory of the whole tool, in KiB: below 16 MiB.
  EXPECT_LT(run.peakMemoryKb, 16 * 1024);
}

// A stub is refused from its first bytes or its headers: 2 GiB of zeros, or a stub with 2 GiB
// added after it, are never read whole.
TEST_F(Packer, RefusesAHugeStubInLittleMemory) {
  // The expected outputs hold only the stub's error, with no warning about the tree.
  makeTree(patch, {{"a.txt", "x"}});
  // 2 << 30 = 2147483648 bytes, 2 GiB.
  constexpr std::uintmax_t kHuge = std::uintmax_t{2} << 30;
  const fs::path zeros = temp.path() / "zeros", grown = temp.path() / "grown";
  writeText(zeros, "");
  // resize_file fills the added length with zero bytes.
  fs::resize_file(zeros, kHuge);
  fs::copy_file(stub, grown);
  // The real stub followed by 2 GiB of zeros: a valid start with data after it.
  fs::resize_file(grown, fs::file_size(stub) + kHuge);
  struct Row {
    fs::path stub;
    std::string said;
  } rows[] = {
      {zeros, "pack_installer: error: @/zeros: not an installer stub\n"},
      {grown,
       "pack_installer: error: @/grown: an installer stub with data added after it; give the "
       "stub as built\n"},
  };
  for (const Row& row : rows) {
    Outcome run = packWith({patch.string(), output.string(), "--stub", row.stub.string()});
    EXPECT_EQ(row.said, run.output);
    EXPECT_EQ(1, run.exitCode);
    // Far below 2 GiB, so neither file can have been read whole.
    EXPECT_LT(run.peakMemoryKb, 16 * 1024) << row.stub;
  }
}

// An icon whose 4,000 entries all name one image of 4 MB: the image is held once, and the tool
// packs within an address space of 3 GB, where a copy for each entry would take 16 GB.
TEST_F(Packer, PacksAnIconWhoseEntriesShareOneImageInLittleMemory) {
  makeTree(patch, {{"www/a.txt", "x"}});
  // A minimal Windows stub is used here, apparently because --icon is exercised with it.
  const fs::path windowsStub = temp.path() / "windows-stub.exe", icon = temp.path() / "shared.ico";
  writeText(windowsStub, minimalWindowsStub());
  // kImage = 4 << 20 = 4194304 bytes. A copy for each of the 4000 entries would be about 16 GB.
  constexpr std::uint32_t kEntries = 4000, kImage = 4 << 20;
  auto le = [](std::uint32_t value, int size) {
    std::string bytes;
    // Little-endian, one byte per step; the cast keeps the low byte of each shift. For example
    // le(4000, 2) gives 0xA0 then 0x0F, since 4000 = 0x0FA0.
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i));
    return bytes;
  };
  // The .ico header: a zero, a type of 1, and the entry count.
  std::string ico = le(0, 2) + le(1, 2) + le(kEntries, 2);
  // Each entry gives the same size and the same offset, 6 + 16 * 4000 = 64006: the first byte
  // after the directory. So all 4000 entries name one image.
  for (std::uint32_t i = 0; i < kEntries; ++i)
    ico += std::string("\x20\x20\0\0", 4) + le(1, 2) + le(32, 2) + le(kImage, 4) +
           le(6 + 16 * kEntries, 4);
  // The PNG signature, padded to 4 MiB with filler bytes.
  std::string image = std::string("\x89PNG\r\n\x1A\n", 8);
  image.resize(kImage, 'p');
  writeText(icon, ico + image);
  Outcome run = packWith({patch.string(), (temp.path() / "installer.exe").string(), "--stub",
                          windowsStub.string(), "--icon", icon.string()},
                         Launch{.addressSpaceLimit = 3ll << 30});
  // No count of files is given to wrote here, unlike the other calls.
  EXPECT_EQ(wrote("@/installer.exe"), run.output);
  EXPECT_EQ(0, run.exitCode);
}

// A full disk (a small tmpfs) or a file-size limit: the write fails, and nothing is left, not
// even the temporary file.
TEST_F(Packer, LeavesNothingWhenTheDiskIsFull) {
  // Bytes that do not compress, so that the installer needs their room.
  std::string noise(4 << 20, '\0');
  // A fixed seed gives the same bytes on every run. Random bytes do not compress, so the installer
  // needs more than 1 MiB, and more than the 2 MiB tmpfs.
  std::mt19937 random(1);
  for (char& c : noise) c = static_cast<char>(random());
  makeTree(patch, {{"www/big.bin", noise}});
  // A 1 MiB file-size limit: the write fails with "File too large" long before the 4 MiB are
  // written.
  Outcome limited = packWith({patch.string(), output.string(), "--stub", stub.string()},
                             Launch{.fileSizeLimit = 1 << 20});
  EXPECT_EQ("pack_installer: error: write @/installer: File too large\n", limited.output);
  EXPECT_EQ(1, limited.exitCode);
  // The temp folder holds only the patch afterwards: neither the installer nor any temporary file
  // was left.
  EXPECT_EQ(std::vector<fs::path>{patch},
            std::vector<fs::path>(fs::directory_iterator(temp.path()), {}));

  const fs::path small = temp.path() / "small";
  fs::create_directory(small);
  // Skipped only after the file-size half has run, so that half is checked wherever no tmpfs can
  // be mounted.
  if (std::system(
          ("mount -t tmpfs -o size=2m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  Outcome full =
      packWith({patch.string(), (small / "installer").string(), "--stub", stub.string()});
  // Read before unmounting, since the tmpfs contents vanish with the mount. It is checked after
  // the unmount, so a failing expectation never leaves the mount in place.
  const bool empty = fs::is_empty(small);
  ASSERT_EQ(0, std::system(("umount '" + small.string() + "'").c_str()));
  EXPECT_EQ("pack_installer: error: write @/small/installer: No space left on device\n",
            full.output);
  EXPECT_EQ(1, full.exitCode);
  EXPECT_TRUE(empty);
}

// The tool and the build make the same file from the same stub and folder; piped, the tool says
// only its summary.
TEST_F(Packer, MakesTheBuildsInstallerByteForByte) {
  // WALK_PATCH lies outside the test's folder, so its paths appear in full in the output while the
  // output file appears as "@/installer".
  Outcome run = packWith({fs::path(WALK_PATCH).string(), output.string(), "--stub", stub.string()});
  EXPECT_EQ("pack_installer: warning: " + fs::path(WALK_PATCH).string() +
                ": holds no www folder: the patch only writes files beside Game.exe\n"
                "pack_installer: warning: " +
                fs::path(WALK_PATCH).string() +
                "/Thumbs.db: left out: Windows makes this file for itself\n"
                "pack_installer: warning: " +
                fs::path(WALK_PATCH).string() +
                "/nofiles: a folder with no file in it installs nothing\n" +
                wrote("@/installer", "9 files"),
            run.output);
  EXPECT_EQ(0, run.exitCode);
  // Byte for byte equal to the installer the build made from the same folder.
  EXPECT_EQ(contentsOf(WALK_INSTALLER), contentsOf(output));
  // The output takes the stub's permission bits.
  EXPECT_EQ(fs::status(stub).permissions(), fs::status(output).permissions());

  // Without --stub, the stub beside the tool, as in the kit.
  fs::remove(output);
  // Without this, finding the same bytes without --stub would prove nothing about where the tool
  // looks.
  ASSERT_EQ(fs::path(PACK_INSTALLER).parent_path(), stub.parent_path());
  EXPECT_EQ(0, packWith({fs::path(WALK_PATCH).string(), output.string()}).exitCode);
  EXPECT_EQ(contentsOf(WALK_INSTALLER), contentsOf(output));
}

// What the build watches: every folder looked into (so that an added file is seen) and every file
// packed, escaped for a make rule; a name the rule cannot hold is watched through its folder.
TEST_F(Packer, TellsTheBuildWhatItPacked) {
  // Names with a space, a "#" and a "$", and a folder with no file.
  makeTree(patch, {{"a.txt", "a"}, {"sp ace/b#.txt", "b"}, {"$d.txt", "d"}, {"empty/", ""}});
  const fs::path depfile = temp.path() / "installer.d";
  ASSERT_EQ(0, pack({"--depfile", depfile.string()}).exitCode);
  // toolText writes the test's folder as "@", as the expected rule does.
  const std::string rule = toolText(contentsOf(depfile), temp.path());
  EXPECT_EQ(
      "@/installer: \\\n"
      "  @/patch \\\n"
      "  @/patch/empty \\\n"
      "  @/patch/sp\\ ace \\\n"
      "  @/patch/a.txt \\\n"
      "  @/patch/sp\\ ace/b\\#.txt\n",
      rule);
}

// Turning the option off again must not let the names through because the output is current.
TEST_F(Packer, RefusesUnsafeNamesEvenWhenTheOutputIsCurrent) {
  makeTree(patch, {{"CON.txt", "x"}});
  // Leaves an installer newer than every file of the tree.
  ASSERT_EQ(0, pack({"--allow-unsafe-names"}).exitCode);
  // Same tree, output current: the strict run must still check the names and refuse, not skip the
  // build.
  Outcome strict = pack();
  EXPECT_EQ(1, strict.exitCode);
  EXPECT_NE(std::string::npos, strict.output.find("error: @/patch/CON.txt"));
}

}  // namespace
}  // namespace installer::harness
