// The stacks that Log shows with error values, from real calls built like the installer.

#include "installer/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <utility>

// Helpers in a named namespace: an inlined function's name comes from the line information,
// which gives functions with internal linkage only their bare name.
namespace installer::log::stack_test {

constexpr std::string_view kSource = "Test";
constexpr const char* kFile = "installer/log/log_test.cpp";

// What `logs` writes to standard output.
std::string outputOf(const std::function<void()>& logs) {
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(file), STDOUT_FILENO);
  logs();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string output;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) output += static_cast<char>(c);
  std::fclose(file);
  return output;
}

struct ShownFrame {
  std::string function;
  std::string file;
  int line;
  std::uintptr_t offset;

  bool operator==(const ShownFrame&) const = default;
};

std::vector<ShownFrame> framesIn(const std::string& output) {
  static const std::regex frame(R"(([^\n]+)\n\t([^\n]+):(\d+) \+0x([0-9a-f]+)\n)");
  std::vector<ShownFrame> frames;
  for (std::sregex_iterator it(output.begin(), output.end(), frame), end; it != end; ++it) {
    frames.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3]), std::stoul((*it)[4], nullptr, 16)});
  }
  return frames;
}

// Whether `offset` into `function` is the last byte of a direct call, which on x86-64 is the
// byte E8 and a 32-bit displacement.
bool endsACall(void (*function)(), std::uintptr_t offset) {
  return reinterpret_cast<const unsigned char*>(function)[offset - 4] == 0xe8;
}

int boomLine;
[[gnu::noinline]] void logsBoom() {
  Log.Error(kSource, "failed:", Error("boom"));
  boomLine = __LINE__ - 1;
}

int inlinedLine, outerLine;
[[gnu::always_inline]] inline void logsInlined() {
  Log.Error(kSource, Error("inlined"));
  inlinedLine = __LINE__ - 1;
}
[[gnu::noinline]] void callsInlined() {
  logsInlined();
  outerLine = __LINE__ - 1;
}

// Not inlined into itself, and no tail call: each level is a frame of its own.
[[gnu::noinline]] int recurses(int depth) {
  if (depth == 0) {
    Log.Error(kSource, Error("deep"));
    return 0;
  }
  return recurses(depth - 1) + 1;
}

#ifdef _WIN32
// The C library's qsort calling back into the program: its frames lie in a system DLL, which the
// executable's line information does not describe.
int comparedLine;
[[gnu::noinline]] int comparesAndLogs(const void*, const void*) {
  static bool logged = false;  // once, however often qsort compares
  if (!std::exchange(logged, true)) {
    Log.Error(kSource, Error("compared"));
    comparedLine = __LINE__ - 1;
  }
  return 0;
}
[[gnu::noinline]] void sortsWithACallback() {
  int items[] = {2, 1};
  std::qsort(items, 2, sizeof items[0], comparesAndLogs);
}
#endif

namespace {

int anonymousLine;
[[gnu::noinline]] void logsFromInternalLinkage() {
  Log.Error(kSource, Error("internal"));
  anonymousLine = __LINE__ - 1;
}

TEST(ErrorStack, BeginsWithTheCallerOfTheLogOperation) {
  std::string output = outputOf(logsBoom);
  EXPECT_TRUE(output.substr(0, output.find('\n') + 1).ends_with("[Test] failed: boom \n"))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex(R"(\n\t[^\n]+:\d+ \+0x[0-9a-f]+\n$)")))
      << "the stack's own line feed ends the record";
  std::vector<ShownFrame> frames = framesIn(output);
  ASSERT_GE(frames.size(), 2u) << output;
  EXPECT_EQ("installer::log::stack_test::logsBoom", frames[0].function);
  EXPECT_EQ(kFile, frames[0].file);
  EXPECT_EQ(boomLine, frames[0].line);
  EXPECT_TRUE(endsACall(logsBoom, frames[0].offset)) << std::hex << frames[0].offset;
}

TEST(ErrorStack, ShowsAnInlinedCallAsAFrameWithItsOuterFunctionsOffset) {
  std::vector<ShownFrame> frames = framesIn(outputOf(callsInlined));
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ("installer::log::stack_test::logsInlined", frames[0].function);
  EXPECT_EQ(kFile, frames[0].file);
  EXPECT_EQ(inlinedLine, frames[0].line);
  EXPECT_EQ("installer::log::stack_test::callsInlined", frames[1].function);
  EXPECT_EQ(kFile, frames[1].file);
  EXPECT_EQ(outerLine, frames[1].line);
  EXPECT_EQ(frames[0].offset, frames[1].offset);
  EXPECT_TRUE(endsACall(callsInlined, frames[1].offset)) << std::hex << frames[1].offset;
}

TEST(ErrorStack, NamesAFunctionWithInternalLinkageInFull) {
  std::vector<ShownFrame> frames = framesIn(outputOf(logsFromInternalLinkage));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ("installer::log::stack_test::(anonymous namespace)::logsFromInternalLinkage",
            frames[0].function);
  EXPECT_EQ(anonymousLine, frames[0].line);
}

#ifdef _WIN32
// Passed over, so that the caller still shows: libbacktrace's symbol table would give them the
// name of the executable's last function, and with no line for them the walk would end there.
// Natively the C library's frames do end the walk: GCC's libbacktrace names them but finds no
// line for them.
TEST(ErrorStack, PassesOverTheFramesOfASystemDll) {
  std::vector<ShownFrame> frames = framesIn(outputOf(sortsWithACallback));
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ("installer::log::stack_test::comparesAndLogs", frames[0].function);
  EXPECT_EQ(comparedLine, frames[0].line);
  EXPECT_EQ("installer::log::stack_test::sortsWithACallback", frames[1].function);
  EXPECT_EQ(kFile, frames[1].file);
}
#endif

TEST(ErrorStack, ShowsAtMost64Frames) {
  std::vector<ShownFrame> frames = framesIn(outputOf([] { recurses(100); }));
  ASSERT_EQ(64u, frames.size());
  for (const ShownFrame& frame : frames)
    EXPECT_EQ("installer::log::stack_test::recurses", frame.function);
}

TEST(ErrorStack, ShowsOneStackAfterEachError) {
  std::string output = outputOf([] { Log.Error(kSource, Error("one"), Error("two")); });
  std::vector<ShownFrame> frames = framesIn(output);
  ASSERT_FALSE(frames.empty());
  ASSERT_EQ(0u, frames.size() % 2);
  const auto half = frames.begin() + frames.size() / 2;
  EXPECT_TRUE(std::equal(frames.begin(), half, half, frames.end()));
  EXPECT_NE(std::string::npos, output.find("[Test] one \n"));
  EXPECT_NE(std::string::npos, output.find("\ntwo \n"));
}

TEST(ErrorStack, IsLeftOutOfOtherRecords) {
  struct Case {
    const char* what;
    std::function<void()> logs;
    std::string ending;
  } cases[] = {
      {"error with texts only", [] { Log.Error(kSource, "text", "only"); }, "[Test] text only\n"},
      {"error value at INFO", [] { Log.Info(kSource, Error("fine")); }, "[Test] fine\n"},
  };
  for (const Case& c : cases) {
    std::string output = outputOf(c.logs);
    EXPECT_TRUE(output.ends_with(c.ending)) << c.what << ": " << output;
    EXPECT_EQ(1, std::count(output.begin(), output.end(), '\n')) << c.what;
  }
}

}  // namespace
}  // namespace installer::log::stack_test
