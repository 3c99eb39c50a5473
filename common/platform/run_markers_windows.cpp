// Run markers and the run lock, on Windows: files open, shared with nobody, for as long as their
// run holds them.

#include <windows.h>

#include "common/platform/platform.h"
#include "common/platform/system_windows.h"

namespace installer::platform {

// Shared with nobody. A killed run's marker stays, with what it wrote into it, for the next run to
// read and remove.
Result<OpenFile> createRunMarker(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
}

// A marker that its run holds cannot be opened at all; one that opens is removed as it closes.
std::optional<std::string> readDeadRunMarker(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return std::nullopt;
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char piece[4096];
  DWORD got = 0;
  while (ReadFile(file, piece, sizeof piece, &got, nullptr) && got > 0) text.append(piece, got);
  CloseHandle(file);
  return text;
}

// A marker that its run holds cannot be opened at all; one that opens is removed as it closes.
bool runMarkerIsLive(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return true;
  HANDLE file = CreateFileW(name->c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  CloseHandle(file);
  return false;
}

// Removed once closed: a run that opened it in between holds it, shared with nobody, so that the
// removal fails and leaves it to that run.
void removeRunMarker(OpenFile marker, const std::string& path) {
  CloseHandle(reinterpret_cast<HANDLE>(marker.handle));
  if (auto name = systemPath(path)) DeleteFileW(name->c_str());
}

Result<std::optional<OpenFile>> holdRunLock(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) return OpenFile{reinterpret_cast<std::intptr_t>(file)};
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) return std::nullopt;
  return systemError("open", path, error);
}

}  // namespace installer::platform
