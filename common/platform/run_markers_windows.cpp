// Run markers, on Windows: files open, shared with nobody, for as long as their run holds them.

#include <windows.h>

#include "common/platform/platform.h"
#include "common/platform/system_windows.h"

namespace installer::platform {

// Shared with nobody and deleted when closed, also when the process is killed: only a power cut
// leaves one behind.
Result<OpenFile> createRunMarker(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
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

void removeRunMarker(OpenFile marker, const std::string&) {
  CloseHandle(reinterpret_cast<HANDLE>(marker.handle));
}

}  // namespace installer::platform
