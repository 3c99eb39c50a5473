// What only POSIX shows of the packing tool: a signal that cuts it short, and its memory, of
// which Wine keeps no figures once a process has ended.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/platform/platform.h"
#include "tests/harness/files.h"
#include "tests/harness/process.h"
#include "tests/pack/packing_tool.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

// Ctrl+C, a kill or a closed terminal while the installer is written: the temporary file goes,
// and the process ends as the signal ends it.
TEST_F(Tool, RemovesTheTemporaryOutputWhenInterrupted) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const fs::path folder = temp.path() / ("out" + std::to_string(signal));
    fs::create_directories(folder);
    auto writing = [&] { return !fs::is_empty(folder); };
    Launch launch{.input = Input::Closed, .captureErrors = true};
    launch.arguments = {utf8(fs::path(BIG_PATCH)), utf8(folder / "MyPatch")};
    Outcome outcome = runInterrupted(elsewhere, kit / kToolName, launch, writing, signal);
    EXPECT_EQ(signal, outcome.signal) << strsignal(signal);
    EXPECT_EQ(std::vector<std::string>{}, namesIn(folder)) << strsignal(signal);
  }
}

// Its memory follows the processors it may use, not the machine's, nor the patch's size: on two
// of them under 256 MB, as the docs say, for a release of 256 MB of text (zeros, which take no
// room on the disk and little time to compress), and less than on all of a larger machine's.
TEST_F(Tool, TakesMemoryForTheProcessorsItMayUse) {
  makeTree(patch, {{"www/data/Map001.json", ""}});
  fs::resize_file(patch / "www" / "data" / "Map001.json", 256 << 20);
  std::map<int, long> peaks;
  for (int processors : {2, 0}) {
    Launch launch;
    launch.processors = processors;
    Outcome outcome = run(kit / kToolName, {utf8(patch), utf8(output)}, launch);
    ASSERT_EQ(0, outcome.exitCode) << outcome.output;
    peaks[processors] = outcome.peakMemoryKb;
  }
  EXPECT_LT(peaks[2], 256 << 10);
  if (platform::usableProcessors() > 2) {
    EXPECT_LT(peaks[2], peaks[0]);
  }
}

}  // namespace
}  // namespace installer::harness
