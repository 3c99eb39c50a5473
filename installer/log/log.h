#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "line.h"

namespace installer::log {

// The program's one logger: every record is rendered and written to standard output at once,
// whole, in one write. There is no file output and nothing to flush.
class Logger {
 public:
  template <class... Values>
  void Info(std::string_view source, const Values&... values) {
    record(Level::Info, source, {toValue(values)...});
  }

  template <class... Values>
  void Error(std::string_view source, const Values&... values) {
    record(Level::Error, source, {toValue(values)...});
  }

 private:
  static Value toValue(std::string_view text) { return std::string(text); }
  static Value toValue(const installer::Error& error) { return error; }

  void record(Level level, std::string_view source, std::vector<Value> values);
};

}  // namespace installer::log

namespace installer {

extern log::Logger Log;

}  // namespace installer
