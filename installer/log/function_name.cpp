#include "installer/log/function_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace installer::log {
namespace {

std::string demangled(std::string_view symbol) {
  if (!symbol.starts_with("_Z")) return std::string(symbol);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(std::string(symbol).c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 ? std::string(name.get()) : std::string(symbol);
}

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool startsOperator(std::string_view name, size_t i) {
  constexpr std::string_view kOperator = "operator";
  return name.substr(i).starts_with(kOperator) && (i == 0 || !isIdentifierChar(name[i - 1])) &&
         (i + kOperator.size() == name.size() || !isIdentifierChar(name[i + kOperator.size()]));
}

// Where the symbol of the operator whose keyword starts at `i` ends, for the symbols made of
// brackets and punctuation ("operator()", "operator<<", "operator< <int>"). Named operators and
// conversions ("operator new", "operator bool") end at the keyword.
size_t endOfOperatorSymbol(std::string_view name, size_t i) {
  size_t end = i + std::string_view("operator").size();
  std::string_view rest = name.substr(end);
  if (rest.starts_with("()") || rest.starts_with("[]")) return end + 2;
  constexpr std::string_view kPunctuation = "+-*/%^&|~!=<>,";
  while (end < name.size() && kPunctuation.find(name[end]) != std::string_view::npos) ++end;
  // Template arguments of an operator template stand one space apart: "operator< <int>".
  if (name.substr(end).starts_with(" <")) ++end;
  return end;
}

// The demangled name less what comes before (a template's return type) and after (parameter
// list, qualifiers, clone suffixes) the qualified name. The parameter list is the last group in
// parentheses at the outer level; the return type ends at the last outer space before it.
std::string_view qualifiedPart(std::string_view name) {
  size_t lastSpace = std::string_view::npos;
  size_t nameStart = 0;
  size_t parameters = std::string_view::npos;
  bool inNamedOperator = false;  // "operator unsigned long" has spaces of its own
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (depth == 0 && startsOperator(name, i)) {
      size_t end = endOfOperatorSymbol(name, i);
      inNamedOperator = end == i + std::string_view("operator").size();
      i = end - 1;
      continue;
    }
    switch (name[i]) {
      case '(':
        if (depth == 0) {
          parameters = i;
          nameStart = lastSpace == std::string_view::npos ? 0 : lastSpace + 1;
          inNamedOperator = false;
        }
        ++depth;
        break;
      case '<':
      case '[':
      case '{':
        ++depth;
        break;
      case '-':  // "->" inside a decltype is no closing bracket
        if (i + 1 < name.size() && name[i + 1] == '>') ++i;
        break;
      case ')':
      case '>':
      case ']':
      case '}':
        --depth;
        break;
      case ' ':
        if (depth == 0 && !inNamedOperator) lastSpace = i;
        break;
    }
  }
  if (parameters == std::string_view::npos) return name;
  return name.substr(nameStart, parameters - nameStart);
}

}  // namespace

std::string functionName(std::string_view symbol) {
  if (!symbol.starts_with("_Z")) {
    // A C name carries its clone suffix after a dot: "main.cold".
    return std::string(symbol.substr(0, symbol.find('.')));
  }
  return std::string(qualifiedPart(demangled(symbol)));
}

}  // namespace installer::log
