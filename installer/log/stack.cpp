#include "installer/log/stack.h"

#include <backtrace.h>
#include <unwind.h>

#include <optional>

#include "common/platform/platform.h"
#include "installer/log/image.h"

namespace installer::log {
namespace {

struct Capture {
  int skip;
  std::vector<std::uintptr_t> returnAddresses;
};

_Unwind_Reason_Code collect(_Unwind_Context* context, void* data) {
  Capture& capture = *static_cast<Capture*>(data);
  if (capture.skip > 0) {
    --capture.skip;
    return _URC_NO_REASON;
  }
  const std::uintptr_t returnAddress = _Unwind_GetIP(context);
  if (returnAddress == 0) return _URC_END_OF_STACK;  // past the outermost frame
  capture.returnAddresses.push_back(returnAddress);
  return capture.returnAddresses.size() < kMaxStackDepth ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// A dump is a best effort: what cannot be resolved is simply left out.
void ignoreError(void*, const char*, int) {}

// Made on first use only, so that a run that logs no error never reads its line information.
backtrace_state* lineInformation() {
  static backtrace_state* const state =
      backtrace_create_state(platform::executableFile(), /*threaded=*/0, ignoreError, nullptr);
  return state;
}

struct Symbol {
  std::string name;
  std::uintptr_t start;
};

std::optional<Symbol> symbolAt(backtrace_state* state, std::uintptr_t address) {
  std::optional<Symbol> symbol;
  backtrace_syminfo(
      state, address,
      [](void* data, std::uintptr_t, const char* name, std::uintptr_t start, std::uintptr_t) {
        if (name) *static_cast<std::optional<Symbol>*>(data) = Symbol{name, start};
      },
      ignoreError, &symbol);
  return symbol;
}

// A place in the source as the line information tells it; an empty function name where it
// knows none.
struct Place {
  std::string function;
  std::string file;
  int line;
};

// The places of an address, innermost inlined call first, the function holding the address last.
std::vector<Place> placesAt(backtrace_state* state, std::uintptr_t address) {
  std::vector<Place> places;
  backtrace_pcinfo(
      state, address,
      [](void* data, std::uintptr_t, const char* file, int line, const char* function) {
        static_cast<std::vector<Place>*>(data)->push_back(
            {function ? function : "", file ? file : "??", line});
        return 0;
      },
      ignoreError, &places);
  return places;
}

}  // namespace

std::vector<std::uintptr_t> captureStack(int skip) {
  // The unwinder's first frame is this function's own.
  Capture capture{skip + 1, {}};
  capture.returnAddresses.reserve(kMaxStackDepth);
  _Unwind_Backtrace(collect, &capture);
  return capture.returnAddresses;
}

std::vector<Frame> resolveStack(const std::vector<std::uintptr_t>& returnAddresses) {
  std::vector<Frame> frames;
  backtrace_state* state = lineInformation();
  if (!state) return frames;
  for (std::uintptr_t returnAddress : returnAddresses) {
    const std::uintptr_t callSite = returnAddress - 1;
    std::optional<std::uintptr_t> described = describedAddress(callSite);
    if (!described) continue;
    std::optional<Symbol> symbol = symbolAt(state, *described);
    if (!symbol) continue;
    const std::uintptr_t functionStart = callSite - (*described - symbol->start);
    std::vector<Place> places = placesAt(state, *described);
    // The symbol's name is the fully qualified one; for functions with internal linkage and
    // lambdas the line information holds only the bare name.
    if (!places.empty() && !places.back().function.empty()) places.back().function = symbol->name;
    for (const Place& place : places) {
      if (place.function.empty()) return frames;
      frames.push_back(
          {shownName(place.function), place.file, place.line, functionStart, callSite});
    }
  }
  return frames;
}

}  // namespace installer::log
