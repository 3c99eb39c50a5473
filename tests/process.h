#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace installer::harness {

enum class Input { Closed, Empty, OneByte };

struct Outcome {
  std::string output;
  int exitCode = -1;  // -1 when the program did not exit normally
  bool waitedForKey = false;
  long peakMemoryKb = 0;
};

// Runs `program` in `folder` with the given standard input; collects its standard output.
Outcome runIn(const std::filesystem::path& folder, const std::filesystem::path& program,
              Input input = Input::OneByte);

// Runs `program` with standard input held open and empty until `hold` after the exit prompt,
// then sends one byte; `waitedForKey` tells whether it was still running when the byte came.
Outcome runHoldingKey(const std::filesystem::path& folder, const std::filesystem::path& program,
                      std::chrono::milliseconds hold);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace installer::harness
