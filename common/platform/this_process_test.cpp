#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <vector>

#include "common/platform/platform.h"

namespace installer::platform {
namespace {

// The processors this process may run on, as the system numbers them.
std::vector<int> ownProcessors() {
  std::vector<int> processors;
#ifdef _WIN32
  DWORD_PTR own = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &own, &system);
  for (int bit = 0; bit < 64; ++bit) {
    if (own >> bit & 1) processors.push_back(bit);
  }
#else
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  }
#endif
  return processors;
}

// Lets the process run on `processors` alone.
bool runOn(const std::vector<int>& processors) {
#ifdef _WIN32
  DWORD_PTR mask = 0;
  for (int processor : processors) mask |= DWORD_PTR{1} << processor;
  return SetProcessAffinityMask(GetCurrentProcess(), mask);
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int processor : processors) CPU_SET(processor, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
#endif
}

// What taskset, a container's CPU set or start /affinity leave the process is what it counts,
// whatever the machine has.
TEST(UsableProcessors, AreThoseTheProcessMayRunOn) {
  const std::vector<int> all = ownProcessors();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.size(), usableProcessors());
  for (std::size_t count : {1u, 2u}) {
    if (count > all.size()) continue;
    ASSERT_TRUE(runOn({all.begin(), all.begin() + count})) << count;
    EXPECT_EQ(count, usableProcessors());
  }
  ASSERT_TRUE(runOn(all));
  EXPECT_EQ(all.size(), usableProcessors());
}

}  // namespace
}  // namespace installer::platform
