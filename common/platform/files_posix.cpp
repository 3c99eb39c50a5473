// Files written and read, on POSIX.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "common/platform/platform.h"
#include "common/platform/system_posix.h"

namespace installer::platform {
namespace {

std::unexpected<WriteFailure> writeFailure(const char* operation, const std::string& path,
                                           int error) {
  return std::unexpected(
      WriteFailure{systemError(operation, path, error).error(), error == EACCES || error == EPERM});
}

// A new file was created with `mode` reduced by the umask, which is all it needs unless the umask
// took bits away. Keeping a mode is best effort: a file system without modes (FAT through FUSE,
// some shares) refuses to set one, and has none to keep.
bool modeKept(int fd, int mode) {
  if (mode < 0 || (static_cast<mode_t>(mode) & processUmask()) == 0) return true;
  if (fchmod(fd, static_cast<mode_t>(mode)) == 0) return true;
  return errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EPERM;
}

// A failure to open or read `shownAs`, or its reason alone where that is empty.
std::unexpected<Error> inputError(const char* operation, const std::string& shownAs,
                                  const std::string& reason) {
  if (shownAs.empty()) return fail(reason);
  return fail(std::string(operation) + " " + shownAs + ": " + reason);
}

FileAttributes attributesOf(const struct stat& status, bool readOnly) {
  return {S_ISREG(status.st_mode), readOnly, static_cast<int>(status.st_mode & 0777u),
          status.st_uid, status.st_gid};
}

// A file that may not be written is still replaced by a rename, which asks only the folder: a
// regular file is read-only, anything else (a folder on the way that may not be searched, say)
// fails as the open did. Whether a read-only file is a running program cannot be told.
Result<FileAttributes> readOnlyAttributes(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return systemError("open", path, EACCES);
  return attributesOf(status, true);
}

}  // namespace

Result<FileAttributes> writableAttributes(const std::string& path) {
  // O_NONBLOCK: a FIFO in the file's place must fail here, not hang the install. O_NOFOLLOW: a
  // link is replaced, never written through (its target may be any file, or a device), so it
  // counts as no file.
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ELOOP)) return FileAttributes{};
  if (fd < 0 && errno == EACCES) return readOnlyAttributes(path);
  if (fd < 0) return systemError("open", path, errno);
  struct stat status;
  int statError = fstat(fd, &status) != 0 ? errno : 0;
  close(fd);
  if (statError != 0) return systemError("open", path, statError);
  return attributesOf(status, false);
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

// The room is allocated past the file's end without moving the end, and stays allocated when the
// file is closed; the writes then go into blocks the file holds already.
Result<OpenFile> openInPlace(const std::string& path, const FileAttributes& attributes,
                             std::uint64_t size) {
  const auto mode = static_cast<mode_t>(attributes.mode);
  if (attributes.readOnly && chmod(path.c_str(), mode | S_IWUSR) != 0)
    return systemError("open", path, errno);
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  const int openError = errno;
  if (attributes.readOnly) chmod(path.c_str(), mode);
  if (fd < 0) return systemError("open", path, openError);
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    close(fd);
    return systemError("write", path, error);
  }
  return OpenFile{fd};
}

// A file cut at its own size gives back the blocks allocated past its end.
Result<> closeInPlace(OpenFile file, bool written, const std::string& shownAs) {
  const int fd = static_cast<int>(file.handle);
  off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat status;
  if (!written) end = fstat(fd, &status) == 0 ? status.st_size : -1;
  if (end < 0 || ftruncate(fd, end) != 0) {
    const int error = errno;
    close(fd);
    return systemError("write", shownAs, error);
  }
  return closeFile(file, shownAs);
}

Result<OpenFile> openForWriting(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

Result<> writeFileAt(OpenFile file, std::uint64_t offset, std::span<const unsigned char> bytes,
                     const std::string& shownAs) {
  const int fd = static_cast<int>(file.handle);
  while (!bytes.empty()) {
    ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemError("write", shownAs, errno);
    bytes = bytes.subspan(static_cast<size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

Result<> closeFile(OpenFile file, const std::string& shownAs) {
  if (close(static_cast<int>(file.handle)) != 0) return systemError("close", shownAs, errno);
  return {};
}

// A read-only file is replaced as any other: only the folder is asked.
// The writing starts in the background; a failure of it shows at the flush.
Result<> closeToFlush(OpenFile file, const std::string& shownAs) {
  sync_file_range(static_cast<int>(file.handle), 0, 0, SYNC_FILE_RANGE_WRITE);
  return closeFile(file, shownAs);
}

std::expected<void, WriteFailure> renameOver(const std::string& from, const std::string& to,
                                             const FileAttributes&) {
  if (rename(from.c_str(), to.c_str()) != 0) return writeFailure("rename", to, errno);
  return {};
}

// The folders of the files tell their file systems; each is flushed once.
std::expected<void, FlushFailure> flushFiles(const std::vector<std::string>& paths) {
  std::set<dev_t> flushed;
  std::string previous;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string folder = parentPath(paths[i], kPosixPathStyle);
    if (i > 0 && folder == previous) continue;
    previous = folder;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) != 0) error = errno;
    if (error == 0 && flushed.insert(status.st_dev).second && syncfs(fd) != 0) error = errno;
    if (fd >= 0) close(fd);
    if (error != 0)
      return std::unexpected(FlushFailure{i, systemError("flush", paths[i], error).error()});
  }
  return {};
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

Result<InputFile> openForReading(const std::string& path, const std::string& shownAs) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return inputError("open", shownAs, std::strerror(errno));
  struct stat status;
  if (fstat(fd, &status) != 0) {
    int error = errno;
    close(fd);
    return inputError("open", shownAs, std::strerror(error));
  }
  return InputFile{fd, static_cast<std::uint64_t>(status.st_size)};
}

Result<> readAt(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                const std::string& shownAs) {
  auto got = readUpTo(file, offset, into, shownAs);
  if (!got) return std::unexpected(got.error());
  if (*got < into.size()) return inputError("read", shownAs, "the file ends too soon");
  return {};
}

Result<std::size_t> readUpTo(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                             const std::string& shownAs) {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = pread(static_cast<int>(file.handle), into.data() + done, into.size() - done,
                              static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return inputError("read", shownAs, std::strerror(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void closeInput(InputFile file) { close(static_cast<int>(file.handle)); }

}  // namespace installer::platform
