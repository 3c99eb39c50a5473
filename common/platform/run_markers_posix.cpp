// Run markers and the run lock, on POSIX: files locked for as long as their run holds them.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/platform.h"
#include "common/platform/system_posix.h"

namespace installer::platform {
namespace {

// Creates `path` and locks it. The lock shows another run that the file's run is live; a file
// that another run's clean-up took between the creation and the lock has no name left (no
// links), and is made again.
int createLocked(const std::string& path, mode_t mode) {
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fd;
    struct stat status;
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &status) != 0 || status.st_nlink > 0) return fd;
    close(fd);
  }
}

}  // namespace

Result<OpenFile> createRunMarker(const std::string& path) {
  int fd = createLocked(path, 0644);
  if (fd < 0) return systemError("open", path, errno);
  return OpenFile{fd};
}

// Locked by this process for as long as it reads, so that another run that locks it later sees that
// it has no name left.
std::optional<std::string> readDeadRunMarker(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status;
  std::optional<std::string> text;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    text.emplace();
    char piece[4096];
    for (ssize_t got; (got = read(fd, piece, sizeof piece)) > 0;) text->append(piece, got);
    unlink(path.c_str());
  }
  close(fd);
  return text;
}

bool runMarkerIsLive(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // One that cannot be looked at (another user's, unreadable) counts as live: its run's files
  // are left alone.
  if (fd < 0) return errno != ENOENT;
  struct stat status;
  bool live = true;
  // Removed only while locked, so that a run that locks it later sees it has no name left.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlink(path.c_str());
    live = false;
  }
  close(fd);
  return live;
}

void removeRunMarker(OpenFile marker, const std::string& path) {
  unlink(path.c_str());
  close(static_cast<int>(marker.handle));
}

// A lock file that its last holder removed while this run opened it has no name left, and is made
// again.
Result<std::optional<OpenFile>> holdRunLock(const std::string& path) {
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return systemError("open", path, errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return std::nullopt;
      return systemError("open", path, error);
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_nlink > 0) return OpenFile{fd};
    close(fd);
  }
}

}  // namespace installer::platform
