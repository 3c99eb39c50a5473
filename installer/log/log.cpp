#include "installer/log/log.h"

#include "common/platform/platform.h"

namespace installer {

constinit log::Logger Log;

namespace log {
namespace {

// The frames between the capture and the caller of the log operation: `record` and `Error`.
constexpr int kLoggerFrames = 2;

bool holdsError(const std::vector<Value>& values) {
  for (const Value& value : values) {
    if (std::holds_alternative<installer::Error>(value)) return true;
  }
  return false;
}

void wrapErrors(std::vector<Value>& values, const std::vector<std::uintptr_t>& returnAddresses) {
  for (Value& value : values) {
    if (auto* error = std::get_if<installer::Error>(&value)) {
      value = WrappedError(std::move(*error), returnAddresses);
    }
  }
}

}  // namespace

void Logger::record(Level level, std::string_view source, std::vector<Value> values) {
  // Captured here, directly, so that the number of frames to leave out is fixed.
  if (level >= Level::Error && holdsError(values)) wrapErrors(values, captureStack(kLoggerFrames));
  platform::writeStdout(renderRecord(platform::localTime(), level, source, values));
}

}  // namespace log
}  // namespace installer
