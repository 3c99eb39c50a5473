#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/log/line.h"

namespace installer::log {

// The program's one logger: every record is rendered and written to standard output at once,
// whole, in one write. There is no file output and nothing to flush. An error value in an ERROR
// record is shown with the call stack it was logged from.
class Logger {
 public:
  template <class... Values>
  void Info(std::string_view source, const Values&... values) {
    record(Level::Info, source, {toValue(values)...});
  }

  // Kept a frame of its own, like `record` (no inlining, cloning or merging), so that the stack
  // an error value is shown with can leave out exactly these two frames and begin with the caller.
  template <class... Values>
  [[gnu::noipa]] void Error(std::string_view source, const Values&... values) {
    record(Level::Error, source, {toValue(values)...});
  }

 private:
  static Value toValue(std::string_view text) { return std::string(text); }
  static Value toValue(const installer::Error& error) { return error; }

  // At ERROR and above, every error value is wrapped with the stack of the log operation's caller.
  [[gnu::noipa]] void record(Level level, std::string_view source, std::vector<Value> values);
};

}  // namespace installer::log

namespace installer {

extern log::Logger Log;

// The source that the installer's records name.
inline constexpr std::string_view kInstallerSource = "Installer";

}  // namespace installer
