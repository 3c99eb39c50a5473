/*
 * Runs the packing tool under test and rewrites its output into a fixed form, with the test's
 * temporary folder shown as "@" and the run's time as "T", so tests can compare it to literal
 * text. Tool's SetUp lays out a one-file patch, a kit folder holding copies of the tool and stub,
 * and a separate working folder. Tool then runs a given tool from that folder, while Packer runs
 * the build's tool in the temporary folder itself.
 */
#include "tests/pack/packing_tool.h"

#include <algorithm>
#include <regex>

#include "common/platform/platform.h"
#include "tests/harness/pe_files.h"

namespace installer::harness {

namespace fs = std::filesystem;

std::string toolText(std::string text, const fs::path& root) {
  const std::string shownRoot = utf8(root);
  // Each pass searches from the start, so every occurrence becomes "@", turning "/tmp/t1/patch"
  // into "@/patch".
  for (size_t at; (at = text.find(shownRoot)) != std::string::npos;)
    text.replace(at, shownRoot.size(), "@");
  // Matches only two-decimal times before a newline, such as "in 0.42 s\n".
  static const std::regex time(R"(in \d+\.\d\d s\n)");
  return std::regex_replace(text, time, "in T s\n");
}

std::string at(std::string relative) {
  // "kit/a" becomes "@\kit\a" where the separator is a backslash.
  std::replace(relative.begin(), relative.end(), '/', platform::kPathStyle.separator);
  return "@" + std::string(1, platform::kPathStyle.separator) + relative;
}

std::string wrote(const std::string& installer, const std::string& files) {
  return "pack_installer: wrote " + installer + ": " + files + ", 0.0 MB, in T s\n";
}

void Tool::SetUp() {
  makeTree(patch, {{"www/data/System.json", "{}"}});
  fs::create_directories(kit);
  fs::copy_file(PACK_INSTALLER, kit / kToolName);
  fs::copy_file(INSTALLER_STUB, stub);
  fs::create_directories(elsewhere);
  // Under Windows this path is the stub copied just above, so nothing is written.
  if (!fs::exists(windowsStub)) writeText(windowsStub, minimalWindowsStub());
}

Outcome Tool::run(const fs::path& tool, std::vector<std::string> arguments, Launch launch) {
  // These settings replace whatever the caller put in `launch`.
  launch.input = Input::Closed;
  launch.captureErrors = true;
  launch.arguments = std::move(arguments);
  // Runs from "elsewhere", so the kit is never the tool's working folder.
  return masked(runIn(elsewhere, tool, launch));
}

Outcome Tool::masked(Outcome run) const {
  run.output = toolText(run.output, temp.path());
  return run;
}

Outcome Packer::pack(const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {patch.string(), output.string(), "--stub", stub.string()};
  // Extra options always follow the patch, output and stub arguments.
  arguments.insert(arguments.end(), options.begin(), options.end());
  return packWith(arguments);
}

Outcome Packer::packWith(std::vector<std::string> arguments, Launch launch) {
  launch.input = Input::Closed;
  launch.captureErrors = true;
  launch.arguments = std::move(arguments);
  Outcome run = runIn(temp.path(), PACK_INSTALLER, launch);
  run.output = toolText(run.output, temp.path());
  return run;
}

}  // namespace installer::harness
