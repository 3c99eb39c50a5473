#include "pack/temporary_output.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "common/run_files.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

fs::path folderOf(const fs::path& output) {
  return output.has_parent_path() ? output.parent_path() : fs::path(".");
}

// Markers of runs that no longer hold them; runMarkerIsLive removes each one it finds dead.
void removeDeadMarkers(const fs::path& folder) {
  for (const std::string& entry : platform::folderEntries(utf8(folder))) {
    if (isRunMarkerName(entry)) (void)platform::runMarkerIsLive(utf8(folder / pathOf(entry)));
  }
}

}  // namespace

TemporaryOutput::~TemporaryOutput() {
  stopWatching();
  if (file_) (void)platform::closeFile(*file_, shownAs_);
  if (!committed_ && !temporary_.empty()) platform::removeFile(temporary_);
  if (markerFile_) platform::removeRunMarker(*markerFile_, marker_);
  platform::allowInterruptions();
}

void TemporaryOutput::removeStaleTemporaries(const fs::path& folder) const {
  const std::string name = utf8(output_.filename());
  for (const std::string& entry : platform::folderEntries(utf8(folder))) {
    const std::optional<unsigned long long> tag = temporaryTagOf(entry, name);
    if (!tag || runOfTag(*tag) == run_) continue;
    if (platform::runMarkerIsLive(utf8(folder / pathOf(runMarkerName(runOfTag(*tag)))))) continue;
    platform::removeFile(utf8(folder / pathOf(entry)));
  }
}

Result<platform::OpenFile> TemporaryOutput::create(int mode, const std::string& shownAs) {
  shownAs_ = shownAs;
  run_ = std::random_device()();
  platform::deferInterruptions();
  const fs::path folder = folderOf(output_);
  removeDeadMarkers(folder);
  // A folder that refuses the marker refuses the temporary file too, which says why.
  marker_ = utf8(folder / pathOf(runMarkerName(run_)));
  if (auto marker = platform::createRunMarker(marker_)) markerFile_ = *marker;
  removeStaleTemporaries(folder);
  const unsigned long long tag = static_cast<unsigned long long>(run_) << 32;
  const std::string temporary = utf8(folder / pathOf(temporaryName(utf8(output_.filename()), tag)));
  auto file = platform::createNewFile(temporary, {.mode = mode}, shownAs);
  if (!file) return std::unexpected(file.error().error);
  temporary_ = temporary;
  file_ = *file;
  // Woken at once by the stop, so that the commit does not wait out a pause.
  watcher_ = std::jthread([this](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any pause;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      watchForInterruptions();
      pause.wait_for(lock, stop, std::chrono::milliseconds(20), [] { return false; });
    }
  });
  return *file;
}

// Looked for beside the writing, which may be in the middle of a frame that takes seconds to
// compress: Ctrl+C is answered at once. The file may be removed while it is open, and the
// process ends before the writer would notice.
void TemporaryOutput::watchForInterruptions() {
  if (!platform::interruptionPending()) return;
  platform::removeFile(temporary_);
  if (markerFile_) platform::removeRunMarker(*markerFile_, marker_);
  platform::endInterrupted();
}

void TemporaryOutput::stopWatching() {
  if (!watcher_.joinable()) return;
  watcher_.request_stop();
  watcher_.join();
}

Result<> TemporaryOutput::commit() {
  stopWatching();
  watchForInterruptions();
  auto closed = platform::closeFile(*file_, shownAs_);
  file_.reset();
  if (!closed) return closed;
  auto renamed = platform::renameOver(temporary_, utf8(output_));
  if (!renamed) return std::unexpected(renamed.error().error);
  committed_ = true;
  return {};
}

}  // namespace installer::packing
