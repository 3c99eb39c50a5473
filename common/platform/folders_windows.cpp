// Paths and folders, on Windows.

#include <windows.h>

#include <expected>
#include <optional>

#include "common/platform/platform.h"
#include "common/platform/system_windows.h"

namespace installer::platform {
namespace {

// UTF-16 to UTF-8, refusing what is not UTF-16 (an unpaired surrogate), which no UTF-8 form
// would give back.
std::optional<std::string> narrowedExactly(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0,
                                 nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

// A link is a reparse point that stands for another name. Wine shows a folder's symbolic link
// with no tag at all, which is no reparse point of Windows' own.
bool isLink(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0));
}

EntryKind kindOf(DWORD attributes) {
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::Folder : EntryKind::File;
}

std::uint64_t sizeOf(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

// What a path leads to that cannot be opened.
EntryKind kindOfFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
  return error == ERROR_CANT_RESOLVE_FILENAME ? EntryKind::Loop : EntryKind::Unreadable;
}

// What the file or folder at `path` (a "\\?\" path) is, through links, or why it cannot be looked
// at.
std::expected<BY_HANDLE_FILE_INFORMATION, DWORD> informationAt(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!known) return std::unexpected(error);
  return information;
}

// What a link leads to, from the file it opens.
void lookThrough(const std::wstring& path, FolderEntry& entry) {
  auto information = informationAt(path);
  if (!information) {
    entry.kind = kindOfFailure(information.error());
    entry.reason = reason(information.error());
    return;
  }
  entry.kind = kindOf(information->dwFileAttributes);
  entry.size = sizeOf(information->nFileSizeHigh, information->nFileSizeLow);
}

// The entry that the search found in `folder` (a "\\?\" path).
FolderEntry entryFound(const std::wstring& folder, const WIN32_FIND_DATAW& found) {
  FolderEntry entry;
  const std::optional<std::string> name = narrowedExactly(found.cFileName);
  if (!name) {
    entry.name = narrowed(found.cFileName);
    entry.kind = EntryKind::Unreadable;
    entry.reason = "the name is not valid UTF-16";
    return entry;
  }
  entry.name = *name;
  entry.isLink = isLink(found);
  if (entry.isLink) {
    lookThrough(folder + L"\\" + found.cFileName, entry);
    return entry;
  }
  entry.kind = kindOf(found.dwFileAttributes);
  if (entry.kind == EntryKind::File) entry.size = sizeOf(found.nFileSizeHigh, found.nFileSizeLow);
  return entry;
}

// A path that names its drive and starts from the drive's root, or a network share's path.
bool isAbsolute(const std::string& path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

}  // namespace

const PathStyle kPathStyle = kWindowsPathStyle;

// Free room counts the user's quota; files take theirs in clusters, which only the volume's root
// tells.
std::optional<DiskSpace> diskSpace(const std::string& path) {
  auto full = fullPath(path);
  if (!full) return std::nullopt;
  ULARGE_INTEGER free;
  if (!GetDiskFreeSpaceExW(full->c_str(), &free, nullptr, nullptr)) return std::nullopt;
  std::wstring root(full->size() + 2, L'\0');
  if (!GetVolumePathNameW(full->c_str(), root.data(), static_cast<DWORD>(root.size())))
    return std::nullopt;
  DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                         &clusters))
    return std::nullopt;
  return DiskSpace{free.QuadPart, std::uint64_t{sectorsPerCluster} * bytesPerSector};
}

PathKind pathKind(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return PathKind::Missing;
  DWORD attributes = GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? PathKind::Directory : PathKind::Other;
}

Result<> makeDirectory(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("mkdir", path, name.error());
  if (!CreateDirectoryW(name->c_str(), nullptr)) return systemError("mkdir", path, GetLastError());
  return {};
}

void removeFolder(const std::string& path) {
  if (auto name = systemPath(path)) RemoveDirectoryW(name->c_str());
}

std::vector<std::string> folderEntries(const std::string& path) {
  std::vector<std::string> names;
  auto name = systemPath(path);
  if (!name) return names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((*name + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view entry = found.cFileName;
    if (entry != L"." && entry != L"..") names.push_back(narrowed(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

PathStatus pathStatus(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return {EntryKind::Unreadable, reason(name.error())};
  auto information = informationAt(*name);
  if (!information) return {kindOfFailure(information.error()), reason(information.error())};
  return {kindOf(information->dwFileAttributes), ""};
}

// A file is told from every other by its volume and its index there.
bool sameFile(const std::string& a, const std::string& b) {
  auto first = systemPath(a), second = systemPath(b);
  if (!first || !second) return false;
  auto one = informationAt(*first), other = informationAt(*second);
  return one && other && one->dwVolumeSerialNumber == other->dwVolumeSerialNumber &&
         one->nFileIndexHigh == other->nFileIndexHigh && one->nFileIndexLow == other->nFileIndexLow;
}

// A path such as "\Games" or "D:Games" is completed as the system completes it, from the working
// folder of its drive.
Result<std::string> absolutePath(const std::string& path) {
  if (isAbsolute(path)) return path;
  auto full = fullPath(path);
  if (!full) return fail(reason(full.error()));
  return narrowed(*full);
}

Result<std::string> resolvedFolder(const std::string& path) {
  auto full = fullPath(path);
  if (!full) return fail(reason(full.error()));
  // A drive's root keeps its backslash in the full form; the names added bring their own.
  if (full->ends_with(L'\\')) full->pop_back();
  return narrowed(literalPath(std::move(*full)));
}

Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  auto folder = systemPath(path);
  if (!folder) return fail(reason(folder.error()));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((*folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return fail(reason(GetLastError()));
  std::vector<FolderEntry> entries;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(entryFound(*folder, found));
  } while (FindNextFileW(search, &found));
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return fail(reason(error));
  return entries;
}

}  // namespace installer::platform
