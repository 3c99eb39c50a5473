#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform.h"

namespace installer::platform {
namespace {

std::unexpected<Error> systemError(const char* operation, const std::string& path, int error) {
  return fail(std::string(operation) + " " + path + ": " + std::strerror(error));
}

std::unexpected<WriteFailure> writeFailure(const char* operation, const std::string& path,
                                           int error) {
  return std::unexpected(
      WriteFailure{systemError(operation, path, error).error(), error == EACCES || error == EPERM});
}

// The temporary file being written, for the interruption handler, which may only read it: the
// flag is cleared while the path changes.
char guardedPath[PATH_MAX];
volatile sig_atomic_t guarding = 0;
// A second descriptor of the temporary file, which keeps its lock until it is renamed or removed.
int lockDescriptor = -1;

void guard(const std::string& path) {
  guarding = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path.size() >= sizeof guardedPath) return;  // too long for the system to create anyway
  std::memcpy(guardedPath, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  guarding = 1;
}

void unguard() {
  guarding = 0;
  if (lockDescriptor >= 0) close(lockDescriptor);
  lockDescriptor = -1;
}

// Installed with SA_RESETHAND: raising the signal again ends the process as it would have once
// the handler returns.
void onInterruption(int signal) {
  if (guarding) unlink(guardedPath);
  raise(signal);
}

// Creates `path` and locks it. The lock shows another run's removeStaleFile that the file is
// being written; a file that such a clean-up took between the creation and the lock has no name
// left (no links), and is made again.
int createLocked(const std::string& path, mode_t mode) {
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fd;
    struct stat status;
    if (flock(fd, LOCK_EX) != 0 || fstat(fd, &status) != 0 || status.st_nlink > 0) return fd;
    close(fd);
  }
}

// The process's umask, read once: nothing in the program changes it.
mode_t processUmask() {
  static const mode_t mask = [] {
    mode_t current = umask(0);
    umask(current);
    return current;
  }();
  return mask;
}

// A new file was created with `mode` reduced by the umask, which is all it needs unless the umask
// took bits away. Keeping a mode is best effort: a file system without modes (FAT through FUSE,
// some shares) refuses to set one, and has none to keep.
bool modeKept(int fd, int mode) {
  if (mode < 0 || (static_cast<mode_t>(mode) & processUmask()) == 0) return true;
  if (fchmod(fd, static_cast<mode_t>(mode)) == 0) return true;
  return errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM;
}

// The executable's own file and its mapping, as mapExecutable left them.
int executableDescriptor = -1;
std::span<const unsigned char> executableMapping;

// Where `size` bytes at `data` lie in the executable's file, if they lie in its mapping.
std::optional<off_t> offsetInExecutable(const void* data, size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto start = reinterpret_cast<std::uintptr_t>(executableMapping.data());
  if (executableDescriptor < 0 || at < start || at - start > executableMapping.size() ||
      size > executableMapping.size() - (at - start))
    return std::nullopt;
  return static_cast<off_t>(at - start);
}

bool writeFromMemory(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

// Bytes of the executable's mapping go from its file into the destination inside the kernel
// (sendfile), so that their pages are never mapped; a destination that cannot take that gets
// the rest by plain writes.
bool writeAll(int fd, std::span<const char> bytes) {
  std::optional<off_t> offset = offsetInExecutable(bytes.data(), bytes.size());
  while (offset && !bytes.empty()) {
    ssize_t sent = sendfile(fd, executableDescriptor, &*offset, bytes.size());
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EINVAL && errno != ENOSYS) return false;
    if (sent <= 0) break;
    bytes = bytes.subspan(static_cast<size_t>(sent));
  }
  return writeFromMemory(fd, bytes);
}

std::unexpected<Error> readError(const std::string& reason) {
  return fail("read " + std::string(executableFile()) + ": " + reason);
}

Result<std::span<const unsigned char>> mapOwnFile() {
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
  if (bytes == MAP_FAILED) {
    int error = errno;
    close(fd);
    return systemError("map", path, error);
  }
  executableDescriptor = fd;
  executableMapping = {static_cast<const unsigned char*>(bytes), size};
  return executableMapping;
}

}  // namespace

const PathStyle kPathStyle = kPosixPathStyle;

void prepareProcess() {
  // Past a file-size limit a write must fail, so that the temporary file is removed; a reader
  // that went away must not end the install.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction interruption {};
  interruption.sa_handler = onInterruption;
  interruption.sa_flags = SA_RESETHAND;
  sigemptyset(&interruption.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interruption.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &interruption, nullptr);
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
  // O_NONBLOCK: a FIFO in the file's place must fail here, not hang the install. O_NOFOLLOW: a
  // link is replaced, never written through (its target may be any file, or a device), so it
  // counts as no file.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return FileAttributes{};
  if (fd < 0) return systemError("open", path, errno);
  struct stat status;
  int statError = fstat(fd, &status) != 0 ? errno : 0;
  close(fd);
  if (statError != 0) return systemError("open", path, statError);
  return FileAttributes{S_ISREG(status.st_mode), static_cast<int>(status.st_mode & 0777u),
                        status.st_uid, status.st_gid};
}

std::expected<void, WriteFailure> writeNewFile(const std::string& path, std::span<const char> bytes,
                                               const FileAttributes& attributes,
                                               const std::string& shownAs) {
  guard(path);
  int fd = createLocked(path, attributes.mode < 0 ? 0644 : static_cast<mode_t>(attributes.mode));
  if (fd < 0) {
    int error = errno;
    unguard();
    return writeFailure("open", shownAs, error);
  }
  lockDescriptor = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  auto failed = [&](const char* operation, int error) {
    unlink(path.c_str());
    unguard();
    return writeFailure(operation, shownAs, error);
  };
  // Only root may give a file away; anyone else's replacement is simply their own.
  if (attributes.owner >= 0 || attributes.group >= 0) {
    (void)!fchown(fd, static_cast<uid_t>(attributes.owner), static_cast<gid_t>(attributes.group));
  }
  const char* failedStep = !modeKept(fd, attributes.mode) ? "chmod"
                           : !writeAll(fd, bytes)         ? "write"
                                                          : nullptr;
  if (failedStep) {
    int error = errno;
    close(fd);
    return failed(failedStep, error);
  }
  if (close(fd) != 0) return failed("close", errno);
  return {};
}

std::expected<void, WriteFailure> renameOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return writeFailure("rename", to, errno);
  unguard();
  return {};
}

void removeFile(const std::string& path) {
  unlink(path.c_str());
  unguard();
}

Result<> writeInPlace(const std::string& path, std::span<const char> bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  if (!writeAll(fd, bytes)) {
    int error = errno;
    close(fd);
    return systemError("write", path, error);
  }
  if (close(fd) != 0) return systemError("close", path, errno);
  return {};
}

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  if (!folder) return names;
  while (const dirent* entry = readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(folder);
  return names;
}

void removeStaleFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat status;
  // Removed only while locked, so that a writer that locks it later sees it has no name left.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlink(path.c_str());
  }
  close(fd);
}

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
  static const Result<std::span<const unsigned char>> mapped = mapOwnFile();
  return mapped;
}

Result<> readMapped(std::span<const unsigned char> view, unsigned char* into) {
  std::optional<off_t> offset = offsetInExecutable(view.data(), view.size());
  if (!offset) return readError("the bytes lie outside its mapping");
  for (size_t done = 0; done < view.size();) {
    ssize_t got = pread(executableDescriptor, into + done, view.size() - done, *offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readError(std::strerror(errno));
    if (got == 0) return readError("it ends before its mapping does");
    done += static_cast<size_t>(got);
    *offset += got;
  }
  return {};
}

}  // namespace installer::platform
