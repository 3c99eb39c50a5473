#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/platform/platform.h"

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

// The executable's own file, as openExecutable left it.
int executableDescriptor = -1;

// The path the executable was started from, for messages; "/proc/self/exe" says nothing to a
// player.
std::string executableShownAs() {
  char path[PATH_MAX];
  const ssize_t length = readlink(executableFile(), path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return executableFile();
  return std::string(path, static_cast<size_t>(length));
}

Result<std::uint64_t> openOwnFile() {
  int fd = open(executableFile(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", executableShownAs(), errno);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int error = errno;
    close(fd);
    return systemError("open", executableShownAs(), error);
  }
  executableDescriptor = fd;
  return static_cast<std::uint64_t>(status.st_size);
}

// The interruptions that end the process; one that the process was started ignoring (nohup) is
// left ignored.
sigset_t interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

const PathStyle kPathStyle = kPosixPathStyle;

void prepareProcess() {
  // Past a file-size limit a write must fail, so that the install stops cleanly; a reader that
  // went away must not end the install.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

// Blocked, so that they wait until the program asks for them between two steps of its work.
void deferInterruptions() {
  const sigset_t set = interruptions();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool interruptionPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

// Each of them ends the process by default, which unblocking them makes happen.
void endInterrupted() {
  allowInterruptions();
  _exit(1);  // not reached: a pending one has ended the process
}

void allowInterruptions() {
  const sigset_t set = interruptions();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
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

std::expected<OpenFile, WriteFailure> createNewFile(const std::string& path,
                                                    const FileAttributes& attributes,
                                                    const std::string& shownAs) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                attributes.mode < 0 ? 0644 : static_cast<mode_t>(attributes.mode));
  if (fd < 0) return writeFailure("open", shownAs, errno);
  // Only root may give a file away; anyone else's replacement is simply their own.
  if (attributes.owner >= 0 || attributes.group >= 0) {
    (void)!fchown(fd, static_cast<uid_t>(attributes.owner), static_cast<gid_t>(attributes.group));
  }
  if (!modeKept(fd, attributes.mode)) {
    int error = errno;
    close(fd);
    unlink(path.c_str());
    // The folder took the new name: writing in place would not get round this.
    return std::unexpected(WriteFailure{systemError("chmod", shownAs, error).error()});
  }
  return OpenFile{fd};
}

Result<OpenFile> openInPlace(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  return OpenFile{fd};
}

Result<> writeFile(OpenFile file, std::span<const unsigned char> bytes,
                   const std::string& shownAs) {
  const int fd = static_cast<int>(file.handle);
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemError("write", shownAs, errno);
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

Result<> closeFile(OpenFile file, const std::string& shownAs) {
  if (close(static_cast<int>(file.handle)) != 0) return systemError("close", shownAs, errno);
  return {};
}

std::expected<void, WriteFailure> renameOver(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return writeFailure("rename", to, errno);
  return {};
}

Result<InputFile> openForReading(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int error = errno;
    close(fd);
    return systemError("open", path, error);
  }
  return InputFile{fd, static_cast<std::uint64_t>(status.st_size)};
}

Result<> readAt(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                const std::string& shownAs) {
  while (!into.empty()) {
    ssize_t got =
        pread(static_cast<int>(file.handle), into.data(), into.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemError("read", shownAs, errno);
    if (got == 0) return fail("read " + shownAs + ": the file ends too soon");
    into = into.subspan(static_cast<size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

void closeInput(InputFile file) { close(static_cast<int>(file.handle)); }

void removeFile(const std::string& path) { unlink(path.c_str()); }

void removeFolder(const std::string& path) { rmdir(path.c_str()); }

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

namespace {

// What the entry `name` of the open folder is, looked at through a symbolic link.
FolderEntry entryIn(DIR* folder, const char* name) {
  FolderEntry entry;
  entry.name = name;
  struct stat status;
  if (fstatat(dirfd(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.kind = errno == ENOENT ? EntryKind::Missing : EntryKind::Unreadable;
    entry.reason = std::strerror(errno);
    return entry;
  }
  entry.isLink = S_ISLNK(status.st_mode);
  if (entry.isLink && fstatat(dirfd(folder), name, &status, 0) != 0) {
    entry.kind = errno == ENOENT  ? EntryKind::Missing
                 : errno == ELOOP ? EntryKind::Loop
                                  : EntryKind::Unreadable;
    entry.reason = std::strerror(errno);
    return entry;
  }
  if (S_ISDIR(status.st_mode)) {
    entry.kind = EntryKind::Folder;
  } else if (S_ISREG(status.st_mode)) {
    entry.kind = EntryKind::File;
    entry.size = static_cast<std::uint64_t>(status.st_size);
  }
  return entry;
}

}  // namespace

// A relative path is as good as an absolute one: the working folder stays.
Result<std::string> resolvedFolder(const std::string& path) { return path; }

Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (!folder) return fail(std::strerror(errno));
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(entryIn(folder, entry->d_name));
  }
  const int error = errno;
  closedir(folder);
  if (error != 0) return fail(std::strerror(error));
  return entries;
}

Result<OpenFile> openPatchFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  return OpenFile{fd};
}

Result<std::size_t> readPatchFile(OpenFile file, std::span<unsigned char> into) {
  for (;;) {
    ssize_t got = read(static_cast<int>(file.handle), into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(std::strerror(errno));
  }
}

Result<OpenFile> createRunMarker(const std::string& path) {
  int fd = createLocked(path, 0644);
  if (fd < 0) return systemError("open", path, errno);
  return OpenFile{fd};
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

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool ownsItsConsole() { return false; }

// A terminal's title is set by escape sequences in the output, which must stay the same bytes.
std::optional<std::string> consoleTitle() { return std::nullopt; }

void setConsoleTitle(const std::string&) {}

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

Result<std::uint64_t> openExecutable() {
  static const Result<std::uint64_t> opened = openOwnFile();
  return opened;
}

Result<> readExecutable(std::uint64_t offset, std::span<unsigned char> into) {
  if (executableDescriptor < 0) return fail("read " + executableShownAs() + ": it is not open");
  return readAt({executableDescriptor, 0}, offset, into, executableShownAs());
}

}  // namespace installer::platform
