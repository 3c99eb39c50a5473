#include "installer/log/line.h"

#include <charconv>

namespace installer::log {
namespace {

struct LevelLook {
  const char* name;
  int colour;
};

LevelLook lookOf(Level level) {
  switch (level) {
    case Level::Debug:
      return {"DEBUG", 90};
    case Level::Info:
      return {"INFO", 34};
    case Level::Warning:
      return {"WARNING", 33};
    case Level::Error:
      return {"ERROR", 31};
    case Level::Fatal:
      return {"FATAL", 35};
  }
  return {"?", 0};
}

constexpr int kTimeColour = 36;

std::string coloured(std::string_view text, int colour) {
  return "\x1b[0;0;" + std::to_string(colour) + "m" + std::string(text) + "\x1b[0m";
}

// `value` as printf's "%0<width>d" writes it: the sign, then zeros up to `width` characters.
// Written here: printf would bring the C library's formatting of floating-point numbers into the
// Windows installer (some 20 KB).
std::string padded(int value, std::size_t width) {
  char digits[16];
  const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  const std::string_view number(digits,
                                std::to_chars(digits, digits + sizeof digits, magnitude).ptr);
  const std::string sign = value < 0 ? "-" : "";
  const std::size_t zeros =
      width > sign.size() + number.size() ? width - sign.size() - number.size() : 0;
  return sign + std::string(zeros, '0') + std::string(number);
}

std::string timestamp(const std::tm& time) {
  return padded(time.tm_year + 1900, 4) + "-" + padded(time.tm_mon + 1, 2) + "-" +
         padded(time.tm_mday, 2) + " " + padded(time.tm_hour, 2) + ":" + padded(time.tm_min, 2) +
         ":" + padded(time.tm_sec, 2);
}

// An item as the join rule sees it: only texts can end a line.
struct Item {
  std::string text;
  bool isText;
};

bool endsLine(const Item& item) {
  return item.isText && !item.text.empty() && item.text.back() == '\n';
}

std::string hex(std::uintptr_t number) {
  char digits[2 * sizeof number];
  return {digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr};
}

// A wrapped error stands for three items: its message, a line feed and its stack text.
void appendItems(std::vector<Item>& items, const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    items.push_back({*text, true});
  } else if (const auto* error = std::get_if<Error>(&value)) {
    items.push_back({error->message(), false});
  } else {
    const auto& wrapped = std::get<WrappedError>(value);
    items.push_back({wrapped.error().message(), false});
    items.push_back({"\n", true});
    items.push_back({stackText(wrapped.frames()), true});
  }
}

}  // namespace

const std::vector<Frame>& WrappedError::frames() const {
  if (!frames_) frames_ = resolveStack(returnAddresses_);
  return *frames_;
}

std::string stackText(const std::vector<Frame>& frames) {
  std::string text;
  for (const Frame& frame : frames) {
    text += frame.function + "\n\t" + frame.file + ":" + std::to_string(frame.line) + " +0x" +
            hex(frame.callSite - frame.functionStart) + "\n";
  }
  return text;
}

std::string renderRecord(const std::tm& time, Level level, std::string_view source,
                         const std::vector<Value>& values) {
  const LevelLook look = lookOf(level);
  std::vector<Item> items = {{coloured(timestamp(time), kTimeColour), false},
                             {coloured(look.name, look.colour), false},
                             {"[" + std::string(source) + "]", true}};
  for (const Value& value : values) appendItems(items, value);

  std::string line;
  for (size_t i = 0; i < items.size(); ++i) {
    line += items[i].text;
    if (i + 1 < items.size() && !endsLine(items[i])) line += ' ';
  }
  const Item& last = items.back();
  const bool lineEnded = !values.empty() && last.isText && (last.text.empty() || endsLine(last));
  if (!lineEnded) line += '\n';
  return line;
}

}  // namespace installer::log
