// Paths and folders, on POSIX.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/platform/platform.h"
#include "common/platform/system_posix.h"

namespace installer::platform {
namespace {

// What an entry that the system could not look at is.
EntryKind kindOfFailure(int error) {
  // ENOENT and ELOOP get their own kinds; any other error, EACCES say, makes the entry Unreadable.
  return error == ENOENT  ? EntryKind::Missing
         : error == ELOOP ? EntryKind::Loop
                          : EntryKind::Unreadable;
}

// Sockets, FIFOs and devices are Other; a link never reaches here from the callers shown, since
// each passes a mode taken after following it.
EntryKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return S_ISREG(mode) ? EntryKind::File : EntryKind::Other;
}

// What the entry `name` of the open folder is, looked at through a symbolic link.
FolderEntry entryIn(DIR* folder, const char* name) {
  FolderEntry entry;
  entry.name = name;
  struct stat status;
  // The first look does not follow, so isLink marks the link itself; ENOENT here means the entry
  // went away after readdir listed it.
  if (fstatat(dirfd(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.kind = errno == ENOENT ? EntryKind::Missing : EntryKind::Unreadable;
    entry.reason = std::strerror(errno);
    return entry;
  }
  entry.isLink = S_ISLNK(status.st_mode);
  // A dangling link fails here with ENOENT and is Missing, a cycle of links with ELOOP is Loop;
  // isLink stays set either way.
  if (entry.isLink && fstatat(dirfd(folder), name, &status, 0) != 0) {
    entry.kind = kindOfFailure(errno);
    entry.reason = std::strerror(errno);
    return entry;
  }
  entry.kind = kindOf(status.st_mode);
  // For a link to a regular file the size is the target's.
  if (entry.kind == EntryKind::File) entry.size = static_cast<std::uint64_t>(status.st_size);
  return entry;
}

}  // namespace

const PathStyle kPathStyle = kPosixPathStyle;

// Files take their room in fragments, which statvfs counts free room in too.
std::optional<DiskSpace> diskSpace(const std::string& path) {
  struct statvfs disk;
  if (statvfs(path.c_str(), &disk) != 0) return std::nullopt;
  // Free fragments open to unprivileged users, times their size: 1000 fragments of 4096 bytes give
  // 4096000.
  return DiskSpace{std::uint64_t{disk.f_bavail} * disk.f_frsize, disk.f_frsize};
}

PathKind pathKind(const std::string& path) {
  struct stat status;
  // Any failure, not only ENOENT, reads as Missing; stat follows links, so a dangling one is
  // Missing too.
  if (stat(path.c_str(), &status) != 0) return PathKind::Missing;
  return S_ISDIR(status.st_mode) ? PathKind::Directory : PathKind::Other;
}

Result<> makeDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) return systemError("mkdir", path, errno);
  return {};
}

void removeFolder(const std::string& path) { rmdir(path.c_str()); }

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = opendir(path.c_str());
  // A folder that cannot be opened gives the same empty list as an empty one.
  if (!folder) return names;
  while (const dirent* entry = readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(folder);
  return names;
}

PathStatus pathStatus(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    const int error = errno;
    // ENOTDIR means a file stands on the way, so nothing can be at the path. The mode kept holds
    // the permissions with the setuid, setgid and sticky bits.
    return {error == ENOTDIR ? EntryKind::Missing : kindOfFailure(error), std::strerror(error)};
  }
  return {kindOf(status.st_mode), "", static_cast<int>(status.st_mode & 07777u)};
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  // False where either path cannot be looked at; links and other spellings of one file compare
  // equal.
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Result<std::string> absolutePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  const std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
  if (!folder) return fail(std::strerror(errno));
  const std::string_view start = folder.get();
  // With the working folder "/home", "a" gives "/home/a"; at "/" no slash is added. ".." parts
  // stay as given.
  return std::string(start) + (start.ends_with('/') ? "" : "/") + path;
}

// A relative path is as good as an absolute one: the working folder stays.
Result<std::string> resolvedFolder(const std::string& path) { return path; }

Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (!folder) return fail(std::strerror(errno));
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = readdir(folder);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(entryIn(folder, entry->d_name));
  }
  const int error = errno;
  closedir(folder);
  // An error partway drops every entry gathered so far.
  if (error != 0) return fail(std::strerror(error));
  return entries;
}

}  // namespace installer::platform
