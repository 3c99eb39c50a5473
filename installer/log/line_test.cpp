#include "installer/log/line.h"

#include <gtest/gtest.h>

namespace installer::log {
namespace {

std::tm fixedTime() {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 1;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  return time;
}

const std::string kStamp = "\x1b[0;0;36m2024-03-01 09:05:07\x1b[0m ";
const std::string kInfo = kStamp + "\x1b[0;0;34mINFO\x1b[0m [Installer]";
const std::string kError = kStamp + "\x1b[0;0;31mERROR\x1b[0m [Installer]";

std::string render(Level level, std::vector<Value> values) {
  return renderRecord(fixedTime(), level, "Installer", values);
}

TEST(RenderRecord, JoinsWithSpacesAndEndsTheLineOnce) {
  struct Case {
    const char* what;
    Level level;
    std::vector<Value> values;
    std::string expected;
  } cases[] = {
      {"exit prompt",
       Level::Info,
       {"Press any key to exit..."},
       kInfo + " Press any key to exit...\n"},
      {"text only error",
       Level::Error,
       {"This program must be run in the game directory!"},
       kError + " This program must be run in the game directory!\n"},
      {"text, path and an error that is not wrapped",
       Level::Error,
       {"Failed to read patch file:", "patch/a.txt",
        Error("open patch/a.txt: file does not exist")},
       kError + " Failed to read patch file: patch/a.txt open patch/a.txt: file does not exist\n"},
      {"error value at INFO", Level::Info, {Error("boom")}, kInfo + " boom\n"},
      {"last text ends the line", Level::Info, {"done\n"}, kInfo + " done\n"},
      {"last text is empty", Level::Info, {"a", ""}, kInfo + " a "},
      {"empty text in the middle", Level::Info, {"a", "", "b"}, kInfo + " a  b\n"},
      {"text ending a line before another", Level::Info, {"a\n", "b"}, kInfo + " a\nb\n"},
      {"error ending with a line feed is no text",
       Level::Info,
       {Error("e\n"), "b"},
       kInfo + " e\n b\n"},
      {"last error ending with a line feed", Level::Info, {Error("e\n")}, kInfo + " e\n\n"},
      {"no values", Level::Info, {}, kInfo + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, render(c.level, c.values)) << c.what;
  }
}

// A 24-hour clock: an afternoon hour stays past 12, and midnight is 00.
TEST(RenderRecord, WritesTheHourOfA24HourClock) {
  struct Case {
    int hour, minute, second;
    const char* stamp;
  } cases[] = {{21, 5, 0, "2024-03-01 21:05:00"}, {0, 0, 9, "2024-03-01 00:00:09"}};
  for (const Case& c : cases) {
    std::tm time = fixedTime();
    time.tm_hour = c.hour, time.tm_min = c.minute, time.tm_sec = c.second;
    EXPECT_EQ(
        "\x1b[0;0;36m" + std::string(c.stamp) + "\x1b[0m \x1b[0;0;34mINFO\x1b[0m [Installer] x\n",
        renderRecord(time, Level::Info, "Installer", {"x"}));
  }
}

// Each field zero-padded to its width, a wider one written whole: as printf's "%04d" and "%02d".
TEST(RenderRecord, PadsEachFieldOfTheTimeWithZeros) {
  struct Case {
    int year, month, day;
    const char* stamp;
  } cases[] = {{2024, 2, 1, "2024-03-01 09:05:07"},
               {999, 0, 9, "0999-01-09 09:05:07"},
               {12345, 11, 31, "12345-12-31 09:05:07"},
               {-5, 0, 1, "-005-01-01 09:05:07"}};
  for (const Case& c : cases) {
    std::tm time = fixedTime();
    time.tm_year = c.year - 1900, time.tm_mon = c.month, time.tm_mday = c.day;
    EXPECT_EQ(
        "\x1b[0;0;36m" + std::string(c.stamp) + "\x1b[0m \x1b[0;0;34mINFO\x1b[0m [Installer] x\n",
        renderRecord(time, Level::Info, "Installer", {"x"}));
  }
}

TEST(StackText, WritesEachFrameOnTwoLinesWithItsOffsetInHex) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    std::string expected;
  } cases[] = {
      {"no frames", {}, ""},
      {"offset in lower-case hex without leading zeros",
       {{"installer::releaseFile", "installer/main.cpp", 59, 0x2dd0, 0x36a4}},
       "installer::releaseFile\n\tinstaller/main.cpp:59 +0x8d4\n"},
      {"call site at the function's start",
       {{"f", "a.cpp", 1, 0x1000, 0x1000}},
       "f\n\ta.cpp:1 +0x0\n"},
      {"innermost first, an inlined call counting from its outer function",
       {{"inner", "x/inner.h", 7, 0x7f0000001000, 0x7f00000010af},
        {"outer", "x/outer.cpp", 30, 0x7f0000001000, 0x7f00000010af},
        {"main", "x/main.cpp", 12, 0x400, 0x4ff}},
       "inner\n\tx/inner.h:7 +0xaf\nouter\n\tx/outer.cpp:30 +0xaf\nmain\n\tx/main.cpp:12 +0xff\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, stackText(c.frames)) << c.what;
  }
}

TEST(RenderRecord, ShowsAWrappedErrorWithItsStack) {
  const std::vector<Frame> one = {{"installer::releaseFile", "installer/main.cpp", 59, 0x10, 0x20}};
  const std::vector<Frame> other = {{"main", "installer/main.cpp", 76, 0x10, 0x1a}};
  const std::string oneStack = "installer::releaseFile\n\tinstaller/main.cpp:59 +0x10\n";
  const std::string otherStack = "main\n\tinstaller/main.cpp:76 +0xa\n";
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::string expected;
  } cases[] = {
      {"text and error: the stack ends the record",
       {"Failed to write patch file:", "f.txt",
        WrappedError(Error("open f.txt: Is a directory"), one)},
       kError + " Failed to write patch file: f.txt open f.txt: Is a directory \n" + oneStack},
      {"two errors, two stacks",
       {WrappedError(Error("first"), one), WrappedError(Error("second"), other)},
       kError + " first \n" + oneStack + "second \n" + otherStack},
      {"a value after the stack follows it directly",
       {WrappedError(Error("boom"), one), "after"},
       kError + " boom \n" + oneStack + "after\n"},
      {"no frames resolved",
       {WrappedError(Error("boom"), std::vector<Frame>{})},
       kError + " boom \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, render(Level::Error, c.values)) << c.what;
  }
}

TEST(RenderRecord, ColoursEveryLevelWithoutPadding) {
  struct Case {
    Level level;
    const char* look;
  } cases[] = {
      {Level::Debug, "\x1b[0;0;90mDEBUG\x1b[0m"},     {Level::Info, "\x1b[0;0;34mINFO\x1b[0m"},
      {Level::Warning, "\x1b[0;0;33mWARNING\x1b[0m"}, {Level::Error, "\x1b[0;0;31mERROR\x1b[0m"},
      {Level::Fatal, "\x1b[0;0;35mFATAL\x1b[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kStamp + c.look + " [Installer] x\n", render(c.level, {"x"}));
  }
}

}  // namespace
}  // namespace installer::log
