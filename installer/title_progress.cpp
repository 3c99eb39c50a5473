#include "installer/title_progress.h"

namespace installer {

// Whole percent, rounded down, so that 100% means every byte is written. A patch lies far below
// the 184 PB where done_ * 100 would overflow.
unsigned TitleProgress::percent() const {
  if (done_ >= total_) return 100;
  return static_cast<unsigned>(done_ * 100 / total_);
}

std::optional<std::string> TitleProgress::advance(std::uint64_t bytes, Clock::time_point now) {
  done_ += bytes;
  const unsigned current = percent();
  if (shown_) {
    if (current == *shown_) return std::nullopt;
    if (current < 100 && now - shownAt_ < kTitleInterval) return std::nullopt;
  }
  shown_ = current;
  shownAt_ = now;
  const std::string share = std::to_string(current) + "%";
  return original_.empty() ? share : share + " - " + original_;
}

}  // namespace installer
