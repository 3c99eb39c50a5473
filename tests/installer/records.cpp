/*
 * Turns the installer's real output into a form tests can compare, and builds the expected output
 * in that same form. masked() replaces each coloured timestamp with "TIME". shown() also collapses
 * each run of stack frames into a single "STACK" line that stops at main. info(), error(),
 * failedAt() and installedWithRestore() build expected records that are already masked.
 */
#include "tests/installer/records.h"

#include <regex>

#include "tests/installer/game_folder.h"

namespace installer::harness {
namespace {

// A frame of a stack text: function, line feed, tab, "file:line +0x<offset>", line feed.
const std::string kFrame = R"(([^\n]+)\n\t([^\n]+):(\d+) \+0x[0-9a-f]+\n)";

// How shown() sums up the stack of a failure met `levels` deep in the walk of the tree.
std::string walkStack(int levels) {
  std::string text = "STACK";
  // Each level adds one releaseFile frame before main; levels = 2 gives "STACK | releaseFile… |
  // releaseFile… | main…".
  for (int i = 0; i < levels; ++i) text += " | installer::releaseFile installer/main.cpp";
  return text + " | main installer/main.cpp\n";
}

}  // namespace

std::string masked(const std::string& output) {
  // Only a timestamp inside the cyan escape sequence is replaced, so a bare date in a record's
  // text stays.
  static const std::regex stamp("\x1b\\[0;0;36m\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\x1b\\[0m");
  return std::regex_replace(output, stamp, "TIME");
}

std::string shown(const std::string& output) {
  static const std::regex stack("(?:" + kFrame + ")+");
  static const std::regex frame(kFrame);
  std::string text = masked(output), result;
  std::sregex_iterator it(text.begin(), text.end(), stack), end;
  size_t done = 0;
  for (; it != end; ++it) {
    // `done` marks the end of the previous stack, so the text between two stacks is copied
    // unchanged.
    result += text.substr(done, it->position() - done) + "STACK";
    std::string stackText = it->str();
    for (std::sregex_iterator f(stackText.begin(), stackText.end(), frame); f != end; ++f) {
      result += " | " + (*f)[1].str() + " " + (*f)[2].str();
      // Frames after main are dropped.
      if ((*f)[1] == "main") break;
    }
    result += "\n";
    done = it->position() + it->length();
  }
  return result + text.substr(done);
}

std::string info(const std::string& text) {
  return "TIME \x1b[0;0;34mINFO\x1b[0m [Installer] " + text + "\n";
}

std::string error(const std::string& text) {
  return "TIME \x1b[0;0;31mERROR\x1b[0m [Installer] " + text + "\n";
}

std::string failedAt(const std::string& record, int levels) {
  return error(record + " ") + walkStack(levels) + kPrompt;
}

std::string installedWithRestore(const std::filesystem::path& installer) {
  return info("pathch installation completed successfully!") +
         info("To undo the patch, run \"" + restoreName(installer) +
              "\" in the game folder: it puts back the game's files from before the patch.") +
         kPrompt;
}

}  // namespace installer::harness
