#include <windows.h>

#include <algorithm>
#include <vector>

#include "floor_system.h"

namespace floor_program {
namespace {

HANDLE source = INVALID_HANDLE_VALUE;

std::wstring widened(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(size));
  return wide;
}

}  // namespace

bool openSource(const char* path) {
  source = CreateFileW(widened(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  return source != INVALID_HANDLE_VALUE;
}

bool readSource(std::uint64_t offset, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(source, bytes, chunk, &got, &at) || got == 0) return false;
    bytes += got;
    offset += got;
    size -= got;
  }
  return true;
}

bool writeFromSource(const std::string& path, std::uint64_t offset, std::size_t size) {
  HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static std::vector<char> piece(64 << 10);
  bool written = true;
  for (std::size_t done = 0; written && done < size;) {
    const std::size_t chunk = std::min(size - done, piece.size());
    DWORD put = 0;
    written = readSource(offset + done, piece.data(), chunk) &&
              WriteFile(file, piece.data(), static_cast<DWORD>(chunk), &put, nullptr) &&
              put == chunk;
    done += chunk;
  }
  return CloseHandle(file) && written;
}

bool renameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool makeFolder(const std::string& path) {
  return CreateDirectoryW(widened(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace floor_program
