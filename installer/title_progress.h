#pragma once

// The share of the patch written so far, shown in the console window's title while the files are
// written (the taskbar shows it too): a long install shows nothing else until its end. The title
// changes a few times a second at most, so that showing it costs the install nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace installer {

// The least time between two changes of the title.
inline constexpr std::chrono::milliseconds kTitleInterval{250};

class TitleProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // `total`: the bytes of all the patch's files; `original`: the window's title, which the
  // progress goes in front of ("37% - <original>").
  TitleProgress(std::uint64_t total, std::string original)
      : total_(total), original_(std::move(original)) {}

  // Counts `bytes` more as written at `now`, and returns the title to show when it should change:
  // at the first call, and then whenever the whole percent has changed, once kTitleInterval has
  // passed since the last change. 100% is shown at once: it stays while the files are put in
  // place. Bytes past the total (files that are read again) count as 100%.
  std::optional<std::string> advance(std::uint64_t bytes, Clock::time_point now);

 private:
  unsigned percent() const;

  std::uint64_t total_, done_ = 0;
  std::string original_;
  std::optional<unsigned> shown_;  // the percent in the title
  Clock::time_point shownAt_;
};

}  // namespace installer
