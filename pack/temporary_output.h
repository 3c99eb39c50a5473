#pragma once

// The installer as it is written: a hidden temporary file beside the output, named as the
// installer names its own (common/run_files.h), that takes the output's place only once it is
// complete. Ctrl+C, a kill or a closed console window remove it before the process ends; what a
// run that could not clean up (SIGKILL, a power cut) left is removed by the next run for the
// same output.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/platform/platform.h"

namespace installer::packing {

namespace fs = std::filesystem;

class TemporaryOutput {
 public:
  explicit TemporaryOutput(fs::path output) : output_(std::move(output)) {}
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // Removes the run's marker and, unless committed, the temporary file; then interruptions end
  // the process at once again, a pending one now.
  ~TemporaryOutput();

  // From here on an interruption removes the temporary file and ends the process as it would
  // have. Removes what runs cut short left beside the output (their markers, and their temporary
  // files for the same output), marks this run as live and creates its temporary file with the
  // permission bits `mode` where the system keeps them. Fails as "open <shownAs>: <reason>".
  Result<platform::OpenFile> create(int mode, const std::string& shownAs);

  // Closes the temporary file and puts it in the output's place. Fails as "close <shownAs>:
  // <reason>" or "rename <output>: <reason>"; the temporary file is then removed.
  Result<> commit();

 private:
  void removeStaleTemporaries(const fs::path& folder) const;
  void watchForInterruptions();
  void stopWatching();

  fs::path output_;
  std::string temporary_, marker_;  // UTF-8
  std::uint32_t run_ = 0;
  std::string shownAs_;
  std::optional<platform::OpenFile> file_, markerFile_;
  bool committed_ = false;
  std::jthread watcher_;
};

}  // namespace installer::packing
