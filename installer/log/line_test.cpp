#include "line.h"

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
      {"text, path and error",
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
