#include "line.h"

#include <cstdio>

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

std::string timestamp(const std::tm& time) {
  char text[80];  // room for any int the fields may hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

// An item as the join rule sees it: only texts can end a line.
struct Item {
  std::string text;
  bool isText;
};

bool endsLine(const Item& item) {
  return item.isText && !item.text.empty() && item.text.back() == '\n';
}

Item itemOf(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return {*text, true};
  return {std::get<Error>(value).message(), false};
}

}  // namespace

std::string renderRecord(const std::tm& time, Level level, std::string_view source,
                         const std::vector<Value>& values) {
  const LevelLook look = lookOf(level);
  std::vector<Item> items = {{coloured(timestamp(time), kTimeColour), false},
                             {coloured(look.name, look.colour), false},
                             {"[" + std::string(source) + "]", true}};
  for (const Value& value : values) items.push_back(itemOf(value));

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
