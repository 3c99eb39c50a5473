#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace installer::platform {
namespace {

std::unexpected<Error> systemError(const char* operation, const std::string& path, int error) {
  return fail(std::string(operation) + " " + path + ": " + std::strerror(error));
}

}  // namespace

const PathStyle kPathStyle = kPosixPathStyle;

PathKind pathKind(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return PathKind::Missing;
  return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
}

Result<> makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) return systemError("mkdir", path, errno);
  return {};
}

Result<> writeFile(const std::string& path, std::span<const char> bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int error = errno;
      close(fd);
      return systemError("write", path, error);
    }
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  if (close(fd) != 0) return systemError("close", path, errno);
  return {};
}

void writeStdout(std::string_view text) {
  // A reader that went away must not kill the install; the failed write is simply ignored.
  static const bool ignoringBrokenPipes = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignoringBrokenPipes;
  while (!text.empty()) {
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

void waitForByte() {
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

std::tm localTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

const char* executableFile() { return "/proc/self/exe"; }

void exitProcess(int code) { _exit(code); }

}  // namespace installer::platform
