// The packing tool cut short by a signal, as only POSIX sends one.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace installer::harness
