// pack_installer: makes a player's installer from a patch folder and an installer stub, by
// appending the packed tree to the stub. It checks every entry for names that would not install
// as meant on a player's machine and names them all, streams the files, and writes the installer
// through a temporary file, so that a failed run leaves no half installer. A folder dropped on it
// makes "<folder name>.exe" beside the folder.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "common/payload/format.h"
#include "common/platform/platform.h"
#include "pack/command_line.h"
#include "pack/depfile.h"
#include "pack/dropped_items.h"
#include "pack/findings_report.h"
#include "pack/game_record.h"
#include "pack/inputs.h"
#include "pack/layout.h"
#include "pack/path_text.h"
#include "pack/payload_writer.h"
#include "pack/progress_line.h"
#include "pack/walk.h"

namespace installer::packing {
namespace {

void printError(const std::string& text) {
  platform::writeStderr("pack_installer: error: " + text + "\n");
}

int run(const Options& given) {
  const auto started = std::chrono::steady_clock::now();
  auto sorted = sortedDrop(given);
  if (!sorted) {
    printError(sorted.error().message());
    return 1;
  }
  const Options& options = *sorted;
  auto inputs = checkedInputs(options);
  if (!inputs) {
    printError(inputs.error().message());
    return 1;
  }
  Walk walk = walkPatch(options.patch);
  checkLayout(walk, options.allowRuntimeFiles);
  if (printFindings(walk.findings, options.allowUnsafe)) return 1;
  auto choices = choicesFor(options.undo, options.identity, inputs->output,
                            options.game.value_or(fs::path()), walk);
  if (!choices) {
    printError(choices.error().message());
    return 1;
  }
  if (options.game) {
    if (auto checked = checkGameRecord(walk, *options.game, choices->originals); !checked) {
      printError(checked.error().message());
      return 1;
    }
  }
  choices->restoreResources = std::move(inputs->restoreResources);
  std::uint64_t total = 0;
  for (const Node& node : walk.nodes) total += node.size;
  auto written = writeInstaller(inputs->stub, inputs->stubPath, walk, *choices, options.effort,
                                inputs->output, progressLine(total));
  if (!written) {
    printError(written.error().message());
    return 1;
  }
  if (options.depfile && !writeDepfile(*options.depfile, inputs->output, walk)) {
    printError(shownPath(*options.depfile) + ": cannot be written");
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", took.count());
  platform::writeStdout("pack_installer: wrote " + shownPath(inputs->output) + ": " +
                        filesText(written->files) + ", " + megabytes(written->bytes) + ", in " +
                        seconds + "\n");
  return 0;
}

// A double-click starts the tool with nothing to do, in a window of its own.
std::string howToUse() {
  const std::string tool = utf8(ownFile().filename());
  return "To make a player's installer, drop your patch folder (the one that holds www) onto " +
         tool + ".\nOr, in a command prompt: " + tool + " <patch folder> <output installer>; " +
         tool + " --help tells more.\n";
}

int packInstaller(const std::vector<fs::path>& args, bool ownConsole) {
  if (std::find(args.begin(), args.end(), fs::path("--help")) != args.end()) {
    platform::writeStdout(usage() + "\n" + kHelp);
    return 0;
  }
  // Alone, the tool's own version; followed by a value, the installer's (--version <version>).
  if (args == std::vector<fs::path>{"--version"}) {
    platform::writeStdout(std::string("pack_installer ") + PACK_INSTALLER_VERSION +
                          " (payload format " + std::to_string(kPayloadVersion) + ")\n");
    return 0;
  }
  if (args.empty() && ownConsole) {
    platform::writeStdout(howToUse());
    return 2;
  }
  if (auto quotes = checkQuotes(args); !quotes) {
    printError(quotes.error().message());
    return 1;
  }
  // With no arguments from a shell, the usage alone, as a script expects.
  if (args.empty()) {
    platform::writeStderr(usage());
    return 2;
  }
  auto options = parseArguments(args, ownConsole);
  if (!options) {
    printError(options.error().message());
    platform::writeStderr(usage());
    return 2;
  }
  return run(*options);
}

}  // namespace
}  // namespace installer::packing

#ifdef _WIN32
// The wide entry point: names reach the program as UTF-16, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  using namespace installer;
  // Letter case is compared as Windows does, for every script, where the machine can.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  platform::prepareProcess();
  const std::vector<packing::fs::path> args(argv + 1, argv + argc);
  // A window of its own closes with the program, and what it said with it: it waits to be read,
  // after an error too. A console reads a line at a time, so the byte comes with Enter.
  const bool ownConsole = platform::ownsItsConsole();
  const int code = packing::packInstaller(args, ownConsole);
  if (ownConsole) {
    platform::writeStdout("Press Enter to close this window.");
    platform::waitForByte();
  }
  platform::exitProcess(code);
}
