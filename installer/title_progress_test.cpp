/*
 * Checks TitleProgress::advance against a table of cases. Each case makes a fresh TitleProgress
 * and feeds its steps in order, comparing the title returned at each step with the expected one,
 * or with nothing. The cases cover the first call, the 250 ms interval, an unchanged percent, 100%
 * shown at once, a zero total, an empty original title and a terabyte total.
 */
#include "installer/title_progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace installer {
namespace {

using namespace std::chrono_literals;

// One piece written: its size, when (after the first piece), and the title then shown, if any.
struct Step {
  std::uint64_t bytes;
  std::chrono::milliseconds at;
  std::optional<std::string> shown;
};

// In the interval case, the step at 250ms brings done to 400 of 10000, which is 4%. That step is
// not less than kTitleInterval after the first title, so its title is shown.
TEST(TitleProgress, ShowsTheShareWrittenAFewTimesASecond) {
  const std::string kTitle = "Command Prompt - installer.exe";
  // Here kTerabyte/3 gives 33%, and kTerabyte-1 bytes round down to 99%, since 100% waits for
  // every byte.
  const std::uint64_t kTerabyte = 1ull << 40;
  struct Case {
    const char* what;
    std::uint64_t total;
    std::string original;
    std::vector<Step> steps;
  } cases[] = {
      {"the first piece, at once", 10000, kTitle, {{1, 0ms, "0% - " + kTitle}}},
      {"a change within the interval waits for the next piece after it",
       10000,
       kTitle,
       {{100, 0ms, "1% - " + kTitle},
        {100, 100ms, std::nullopt},
        {100, 249ms, std::nullopt},
        {100, 250ms, "4% - " + kTitle},
        {100, 499ms, std::nullopt},
        {100, 800ms, "6% - " + kTitle}}},
      {"no change while the whole percent stays",
       10000,
       kTitle,
       {{100, 0ms, "1% - " + kTitle}, {99, 300ms, std::nullopt}, {1, 600ms, "2% - " + kTitle}}},
      {"100% at once, and only when every byte is written",
       1000,
       kTitle,
       {{500, 0ms, "50% - " + kTitle},
        {499, 300ms, "99% - " + kTitle},
        {1, 301ms, "100% - " + kTitle},
        {1000, 900ms, std::nullopt}}},
      {"the whole patch in one piece", 65536, kTitle, {{65536, 0ms, "100% - " + kTitle}}},
      {"a patch of empty files", 0, kTitle, {{0, 0ms, "100% - " + kTitle}}},
      {"a window without a title", 200, "", {{100, 0ms, "50%"}}},
      {"a patch of a terabyte",
       kTerabyte,
       kTitle,
       {{kTerabyte / 3, 0ms, "33% - " + kTitle},
        {kTerabyte - 1 - kTerabyte / 3, 250ms, "99% - " + kTitle}}},
  };
  for (const Case& c : cases) {
    TitleProgress progress(c.total, c.original);
    // Each step adds its offset to one fixed time point, so the real clock plays no part.
    const TitleProgress::Clock::time_point start{12345s};
    for (const Step& step : c.steps) {
      EXPECT_EQ(step.shown, progress.advance(step.bytes, start + step.at))
          << c.what << ", at " << step.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace installer
