#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace installer::log {

inline constexpr std::size_t kMaxStackDepth = 64;

// One function on a call stack; an inlined call is a frame of its own, whose addresses lie in
// the function it was inlined into.
struct Frame {
  std::string function;  // qualified, without parameter list
  std::string file;      // as the build's line information records it
  int line;
  std::uintptr_t functionStart;
  std::uintptr_t callSite;  // the return address less one

  bool operator==(const Frame&) const = default;
};

// The return addresses of the current call stack, innermost first, at most kMaxStackDepth of
// them. The first is where the caller of captureStack returns to, after `skip` more frames are
// left out.
[[gnu::noipa]] std::vector<std::uintptr_t> captureStack(int skip);

// The frames the return addresses resolve to, innermost first. An address in no known function
// is passed over; the walk ends at a frame without a function name (the process's entry code).
// The executable's line information is read on the first call.
std::vector<Frame> resolveStack(const std::vector<std::uintptr_t>& returnAddresses);

}  // namespace installer::log
