// The installer's system calls on Windows. Every call goes through the wide (UTF-16) API, so no
// name ever passes through the ANSI code page, whatever language the player's Windows uses; the
// conversions from and to the program's UTF-8 happen here and nowhere else. Files are reached
// by the "\\?\" form of their absolute path, which is not cut off at 260 characters, while
// every message shows the relative path the program asked for.

#include <windows.h>

#include <algorithm>
#include <expected>
#include <string>

#include "platform.h"

namespace installer::platform {
namespace {

// UTF-8 to UTF-16. `strict` refuses bytes that are not UTF-8 instead of replacing them, so a
// file name is never silently changed into another one.
std::expected<std::wstring, DWORD> widened(std::string_view text, bool strict) {
  if (text.empty()) return std::wstring();
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (size == 0) return std::unexpected(GetLastError());
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), length, wide.data(), size);
  return wide;
}

std::string narrowed(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// The system's own text for an error code, in the user's language, on one line: messages end
// with CR LF, and a carriage return must never reach the console or a log.
std::string reason(DWORD code) {
  wchar_t text[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text / sizeof text[0], nullptr);
  if (length == 0) return "error " + std::to_string(code);
  std::wstring message(text, length);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  std::erase(message, L'\r');
  std::replace(message.begin(), message.end(), L'\n', L' ');
  return narrowed(message);
}

std::unexpected<Error> systemError(const char* operation, const std::string& path, DWORD code) {
  return fail(std::string(operation) + " " + path + ": " + reason(code));
}

// The "\\?\" form of the path's absolute form. GetFullPathNameW first does what the system
// would do with a plain path (backslashes only, "." and ".." resolved), because the prefixed
// form is taken literally.
std::expected<std::wstring, DWORD> systemPath(const std::string& path) {
  auto relative = widened(path, true);
  if (!relative) return relative;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD size =
        GetFullPathNameW(relative->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return std::unexpected(GetLastError());
    const bool fitted = size < full.size();
    full.resize(size);
    if (fitted) break;
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Result<> writeAll(HANDLE file, std::span<const char> bytes, const std::string& path) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return systemError("write", path, GetLastError());
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

const PathStyle kPathStyle = kWindowsPathStyle;

void prepareProcess() {}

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

Result<FileAttributes> writableAttributes(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  // Sharing everything: only a refusal to be written (read-only, a folder, held open by a
  // program that shares no writing) fails here.
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return FileAttributes{};
    return systemError("open", path, error);
  }
  CloseHandle(file);
  return FileAttributes{};
}

Result<> writeNewFile(const std::string& path, std::span<const char> bytes, const FileAttributes&,
                      const std::string& shownAs) {
  auto name = systemPath(path);
  if (!name) return systemError("open", shownAs, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", shownAs, GetLastError());
  auto written = writeAll(file, bytes, shownAs);
  if (!written) {
    CloseHandle(file);
    DeleteFileW(name->c_str());
    return written;
  }
  if (!CloseHandle(file)) {
    DWORD error = GetLastError();
    DeleteFileW(name->c_str());
    return systemError("close", shownAs, error);
  }
  return {};
}

Result<> renameOver(const std::string& from, const std::string& to) {
  auto source = systemPath(from);
  if (!source) return systemError("rename", to, source.error());
  auto target = systemPath(to);
  if (!target) return systemError("rename", to, target.error());
  if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return systemError("rename", to, GetLastError());
  }
  return {};
}

void removeFile(const std::string& path) {
  if (auto name = systemPath(path)) DeleteFileW(name->c_str());
}

void writeStdout(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isValid(out)) return;
  DWORD mode;
  if (GetConsoleMode(out, &mode)) {
    // A console shows UTF-16; bytes written to it would go through its code page.
    auto wide = widened(text, false);
    if (!wide) return;
    DWORD written;
    WriteConsoleW(out, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    if (written == 0) return;
    text.remove_prefix(written);
  }
}

void waitForByte() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!isValid(in)) return;
  char byte;
  DWORD read;
  ReadFile(in, &byte, 1, &read, nullptr);
}

std::tm localTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  return local;
}

const char* executableFile() {
  static const std::string path = [] {
    std::wstring name(32768, L'\0');  // the longest path Windows has
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(length);
    return narrowed(name);
  }();
  return path.c_str();
}

void exitProcess(int code) { ExitProcess(static_cast<UINT>(code)); }

Result<std::span<const unsigned char>> mapExecutable() {
  const std::string path = executableFile();
  auto name = systemPath(path);
  if (!name) return systemError("map", path, name.error());
  // Windows itself holds the running file open: it may only be shared for reading.
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("map", path, GetLastError());
  LARGE_INTEGER size;
  HANDLE mapping = nullptr;
  if (GetFileSizeEx(file, &size)) {
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  }
  DWORD error = GetLastError();
  CloseHandle(file);  // the mapping keeps what it needs
  if (mapping == nullptr) return systemError("map", path, error);
  const void* bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  error = GetLastError();
  CloseHandle(mapping);  // and so does the view
  if (bytes == nullptr) return systemError("map", path, error);
  return std::span<const unsigned char>(static_cast<const unsigned char*>(bytes),
                                        static_cast<size_t>(size.QuadPart));
}

}  // namespace installer::platform
