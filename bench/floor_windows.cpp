#include <windows.h>

#include <algorithm>

#include "bench/floor_system.h"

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

std::optional<std::intptr_t> createFile(const std::string& path) {
  HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  return reinterpret_cast<std::intptr_t>(file);
}

bool writeFile(std::intptr_t file, const void* bytes, std::size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), next, chunk, &put, nullptr) || put == 0)
      return false;
    next += put;
    size -= put;
  }
  return true;
}

bool closeFile(std::intptr_t file) { return CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool flushFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(file);
    CloseHandle(file);
    if (!flushed) return false;
  }
  return true;
}

bool renameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool makeFolder(const std::string& path) {
  return CreateDirectoryW(widened(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace floor_program
