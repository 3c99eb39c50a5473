#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace installer::platform {
namespace {

std::unexpected<Error> systemError(const char* operation, const std::string& path, int error) {
  return fail(std::string(operation) + " " + path + ": " + std::strerror(error));
}

}  // namespace

const PathStyle kPathStyle = kPosixPathStyle;

void prepareProcess() {
  // Past a file-size limit a write must fail, so that the temporary file is removed; a reader
  // that went away must not end the install.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // Each file's copy is freed before the next one is made. Kept by the allocator instead of being
  // handed back to the system, the freed memory serves the next copy without a page fault per
  // 4 KB, which would otherwise cost more than writing the file.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

PathKind pathKind(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return PathKind::Missing;
  return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
}

Result<> makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) return systemError("mkdir", path, errno);
  return {};
}

Result<FileAttributes> writableAttributes(const std::string& path) {
  // O_NONBLOCK: a FIFO in the file's place must fail here, not hang the install.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return FileAttributes{};
  if (fd < 0) return systemError("open", path, errno);
  struct stat status;
  int statError = fstat(fd, &status) != 0 ? errno : 0;
  close(fd);
  if (statError != 0) return systemError("open", path, statError);
  return FileAttributes{status.st_mode & 0777u, status.st_uid, status.st_gid};
}

Result<> writeNewFile(const std::string& path, std::span<const char> bytes,
                      const FileAttributes& attributes, const std::string& shownAs) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("open", shownAs, errno);
  auto failed = [&](const char* operation) {
    int error = errno;
    close(fd);
    unlink(path.c_str());
    return systemError(operation, shownAs, error);
  };
  // Only root may give a file away; anyone else's replacement is simply their own.
  if (attributes.owner >= 0 || attributes.group >= 0) {
    (void)!fchown(fd, static_cast<uid_t>(attributes.owner), static_cast<gid_t>(attributes.group));
  }
  if (fchmod(fd, attributes.mode) != 0) return failed("chmod");
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return failed("write");
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  if (close(fd) != 0) {
    int error = errno;
    unlink(path.c_str());
    return systemError("close", shownAs, error);
  }
  return {};
}

Result<> renameOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return systemError("rename", to, errno);
  return {};
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

void writeStdout(std::string_view text) {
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

Result<std::span<const unsigned char>> mapExecutable() {
  const char* path = executableFile();
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("map", path, errno);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int error = errno;
    close(fd);
    return systemError("map", path, error);
  }
  const auto size = static_cast<size_t>(status.st_size);
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  int error = errno;
  close(fd);  // the mapping stays
  if (bytes == MAP_FAILED) return systemError("map", path, error);
  return std::span<const unsigned char>(static_cast<const unsigned char*>(bytes), size);
}

}  // namespace installer::platform
