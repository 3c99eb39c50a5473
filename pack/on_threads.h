#pragma once

// Work shared out over threads, each task on its own, as the packer tries files and compresses
// frames.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "common/error.h"

namespace installer::packing {

// Runs `task(i)` for every i below `count` on `threads` threads; the first failure is kept.
template <class Task>
Result<> onThreads(std::size_t count, unsigned threads, Task task) {
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<Error>> failures(count);
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      if (auto done = task(i); !done) failures[i] = done.error();
    }
  };
  std::vector<std::thread> others;
  for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t) others.emplace_back(work);
  work();
  for (std::thread& thread : others) thread.join();
  for (auto& failure : failures) {
    if (failure) return std::unexpected(*failure);
  }
  return {};
}

}  // namespace installer::packing
