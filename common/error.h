#pragma once

#include <expected>
#include <string>
#include <utility>

namespace installer {

// What a failed operation hands back instead of a result: the text the user is shown.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A result that must be looked at: dropping one, and with it a failure, is a compiler warning.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

}  // namespace installer
