#include "pack/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/quote.h"
#include "pack/path_text.h"
#include "pack/payload_writer.h"
#include "tests/harness/files.h"

namespace installer::packing {
namespace {

using harness::makeTree;
using harness::TempFolder;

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
  const TempFolder patch;
  makeTree(patch.path(),
           {{"a/x.txt", "x"}, {"a/c/z.txt", "z"}, {"a-b/y.txt", "y"}, {"a.txt", "a"}});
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
    const TempFolder patch;
    makeTree(patch.path(), {{"a.txt", "a"}, {"b.txt", "b"}});
    const Walk walk = walkPatch(patch.path());
    std::ofstream(patch.path() / "b.txt", std::ios::binary | c.mode) << c.contents;
    auto bytes = packedBytes(std::vector<char>(32, 'S'), walk, Effort::Release);
    ASSERT_FALSE(bytes) << c.what;
    EXPECT_EQ(shownPath(patch.path() / "b.txt") + ": it changed while it was being packed",
              bytes.error().message())
        << c.what;
  }
}

// Every occurrence of `what` in `text` replaced with `with`.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

// A finding as "<severity> @/<path in the patch>: <reason>": the patch's own path as "@", also
// where a reason names a path, which is shown unquoted and with '/' between names, as on every
// system.
std::string shown(const Walk& walk, const Finding& finding) {
  const std::string patch = utf8(walk.patch);
  const std::string quotedPatch = quoteText(patch);
  std::string text = utf8(finding.path) + ": " + finding.reason;
  replaceAll(text, quotedPatch.substr(0, quotedPatch.size() - 1), "\"@");
  replaceAll(text, patch, "@");
  replaceAll(text, "\\\\", "/");
  std::replace(text.begin(), text.end(), '\\', '/');
  for (size_t at; (at = text.find("\"@")) != std::string::npos;) {
    const size_t end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    text.erase(end, 1);
    text.erase(at, 1);
  }
  const char* severity = finding.severity == Severity::Unsafe  ? "unsafe"
                         : finding.severity == Severity::Fatal ? "fatal"
                                                               : "notice";
  return std::string(severity) + " " + text;
}

// The fixture (tests/fixtures/make_checks.sh) holds names that Windows refuses or takes for one
// another, and a folder whose path is longer than Windows' old limit of 260 characters. Walked
// natively or by the Windows build, it gives the same files and the same findings, and every file
// reads.
TEST(Walk, FindsTheSameOnEverySystem) {
  std::string longName;
  for (int i = 0; i < 8; ++i) longName += "長い名前の絵";
  // The long folders' names written short, so that a failure shows lines that fit on a screen.
  auto shortened = [&](std::string text) {
    for (size_t at; (at = text.find(longName)) != std::string::npos;)
      text.replace(at, longName.size(), "<long>");
    return text;
  };
  const std::string deep = "www/img/<long>/<long>/<long>/<long>/<long>";
  const std::string device = ": the name is reserved for a device";
  const std::vector<std::string> files = {
      "patch/www/data/%6E%75%6C.json 7",
      "patch/www/data/con.json 6",
      "patch/www/data/name  5",
      "patch/www/data/name. 3",
      "patch/www/data/folder./inner.txt 5",
      "patch/www/img/Pictures/a.png 5",
      "patch/www/img/pictures/b.png 5",
      "patch/" + deep + "/prn.txt 6",
      "patch/" + deep + "/日本語の絵.png 7",
  };
  const std::vector<std::string> findings = {
      "unsafe @/www/data/%6E%75%6C.json: Windows cannot create \"nul.json\"" + device,
      "unsafe @/www/data/con.json: Windows cannot create \"con.json\"" + device,
      "unsafe @/www/data/folder.: Windows cannot create \"folder.\": it ends with a dot",
      "unsafe @/www/data/name : Windows cannot create \"name \": it ends with a space",
      "unsafe @/www/data/name.: Windows cannot create \"name.\": it ends with a dot",
      "notice @/www/empty: a folder with no file in it installs nothing",
      "notice @/www/img/Thumbs.db: left out: Windows makes this file for itself",
      "unsafe @/" + deep + "/prn.txt: Windows cannot create \"prn.txt\"" + device,
      "unsafe @/www/img/pictures/b.png: installs as \"www/img/pictures/b.png\", which Windows "
      "takes for \"www/img/Pictures\" from @/www/img/Pictures/a.png",
  };
  const Walk walk = walkPatch(fs::path(std::u8string_view(CHECKS_PATCH)));
  std::vector<std::string> walked, found;
  for (const Node& node : walk.nodes) {
    if (!node.isDir)
      walked.push_back(shortened(walk.treePath(node.folder) + "/" + node.name + " " +
                                 std::to_string(node.size)));
  }
  for (const Finding& finding : walk.findings) found.push_back(shortened(shown(walk, finding)));
  EXPECT_EQ(files, walked);
  EXPECT_EQ(findings, found);
  auto bytes = packedBytes(std::vector<char>(32, 'S'), walk, Effort::Quick);
  EXPECT_TRUE(bytes) << shortened(bytes.error().message());
}

}  // namespace
}  // namespace installer::packing
