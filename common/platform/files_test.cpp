#include "tests/harness/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/platform/platform.h"

namespace installer::platform {
namespace {

using harness::contentsOf;
using harness::pathOf;
using harness::TempFolder;
using harness::utf8;
using harness::writeText;

#ifdef _WIN32
// As Wine words them; Windows says "The system cannot find the file specified." and "Reached
// the end of the file."
constexpr const char* kNoFile = "File not found.";
constexpr const char* kEnded = "End of file.";
#else
constexpr const char* kNoFile = "No such file or directory";
constexpr const char* kEnded = "the file ends too soon";
#endif

// Each read of a ten-byte file: the bytes it gives, or how it fails. A read that may stop early
// stops only at the end.
TEST(Reading, ReadsAtEachOffsetAndSaysWhereTheFileEnds) {
  const TempFolder folder;
  writeText(folder.path() / "ten.txt", "0123456789");
  const std::string name = utf8(folder.path() / "ten.txt");
  auto file = openForReading(name, name);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(10u, file->size);
  const std::string ended = "read " + name + ": " + kEnded;
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string exactly;  // what readAt gives, or its failure
    std::string upTo;     // what readUpTo gives
  } cases[] = {
      {0, 10, "0123456789", "0123456789"},
      {3, 4, "3456", "3456"},
      {9, 1, "9", "9"},
      {8, 4, ended, "89"},
      {10, 1, ended, ""},
      {20, 1, ended, ""},
      {4, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    const std::span into(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    auto exactly = readAt(*file, c.offset, into, name);
    EXPECT_EQ(c.exactly, exactly ? bytes : exactly.error().message()) << c.offset << "+" << c.size;
    auto upTo = readUpTo(*file, c.offset, into, name);
    ASSERT_TRUE(upTo) << upTo.error().message();
    EXPECT_EQ(c.upTo, bytes.substr(0, *upTo)) << c.offset << "+" << c.size;
  }
  closeInput(*file);
}

// The size is the one at the opening; the bytes written after it are read all the same, so that
// a file that grew while it was read is noticed.
TEST(Reading, ReadsWhatWasAddedAfterTheOpening) {
  const TempFolder folder;
  writeText(folder.path() / "grows.txt", "old");
  const std::string name = utf8(folder.path() / "grows.txt");
  auto file = openForReading(name, name);
  ASSERT_TRUE(file) << file.error().message();
  std::ofstream(folder.path() / "grows.txt", std::ios::binary | std::ios::app) << "new";
  unsigned char bytes[8];
  auto got = readUpTo(*file, file->size, bytes, name);
  closeInput(*file);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(3u, file->size);
  EXPECT_EQ("new", std::string(reinterpret_cast<char*>(bytes), *got));
}

// A file that is not there: named as the caller shows it, or left for the caller to name.
TEST(Reading, SaysWhyAFileDoesNotOpen) {
  const TempFolder folder;
  const std::string name = utf8(folder.path() / "missing.txt");
  struct Case {
    std::string shownAs, said;
  } cases[] = {
      {name, "open " + name + ": " + kNoFile},
      {"missing.txt", std::string("open missing.txt: ") + kNoFile},
      {"", kNoFile},
  };
  for (const Case& c : cases) {
    auto file = openForReading(name, c.shownAs);
    ASSERT_FALSE(file) << c.shownAs;
    EXPECT_EQ(c.said, file.error().message());
  }
}

// The file is there afterwards with what was written, whether it was there before or not.
TEST(Writing, OpensAFileForWritingTruncatedOrNew) {
  const TempFolder folder;
  writeText(folder.path() / "old.txt", "old contents, longer than the new");
  for (const char* file : {"new.txt", "old.txt"}) {
    const std::string name = utf8(folder.path() / file);
    auto opened = openForWriting(name);
    ASSERT_TRUE(opened) << opened.error().message();
    const std::string text = "new";
    ASSERT_TRUE(writeFile(*opened, {reinterpret_cast<const unsigned char*>(text.data()), 3}, name));
    ASSERT_TRUE(closeFile(*opened, name));
    EXPECT_EQ("new", contentsOf(pathOf(name))) << file;
  }
}

}  // namespace
}  // namespace installer::platform
