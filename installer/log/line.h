#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "installer/log/stack.h"

namespace installer::log {

enum class Level { Debug, Info, Warning, Error, Fatal };

// An error value of an ERROR record together with the call stack it was logged from. The
// frames are resolved when the record is rendered, and then kept.
class WrappedError {
 public:
  WrappedError(Error error, std::vector<std::uintptr_t> returnAddresses)
      : error_(std::move(error)), returnAddresses_(std::move(returnAddresses)) {}
  // One whose stack is already resolved.
  WrappedError(Error error, std::vector<Frame> frames)
      : error_(std::move(error)), frames_(std::move(frames)) {}

  const Error& error() const { return error_; }
  const std::vector<Frame>& frames() const;

 private:
  Error error_;
  std::vector<std::uintptr_t> returnAddresses_;
  mutable std::optional<std::vector<Frame>> frames_;
};

// One value of a record: a text, an error value shown by its message text, or a wrapped error
// shown by its message text, a line feed and its stack text.
using Value = std::variant<std::string, Error, WrappedError>;

// The frames, innermost first, each as its function, a line feed, a tab, "file:line", " +0x"
// and the call site's offset into the function in hexadecimal, and a line feed.
std::string stackText(const std::vector<Frame>& frames);

// The record as one console line: coloured timestamp and level, "[source]", the values, all
// joined by single spaces except after a text that ends a line, and a closing line feed unless
// the last value already ended the line.
std::string renderRecord(const std::tm& time, Level level, std::string_view source,
                         const std::vector<Value>& values);

}  // namespace installer::log
