// The installer's system calls on Windows. Every call goes through the wide (UTF-16) API, so no
// name ever passes through the ANSI code page, whatever language the player's Windows uses; the
// conversions from and to the program's UTF-8 happen here and nowhere else. Files are reached
// by the "\\?\" form of their absolute path, which is not cut off at 260 characters, while
// every message shows the relative path the program asked for.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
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

Result<> writeFromMemory(HANDLE file, std::span<const char> bytes, const std::string& path) {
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

// The executable's own file, kept open by mapExecutable, and its mapping.
HANDLE executableHandle = INVALID_HANDLE_VALUE;
std::span<const unsigned char> executableMapping;

// Where `size` bytes at `data` lie in the executable's file, if they lie in its mapping.
std::optional<std::uint64_t> offsetInExecutable(const void* data, size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto start = reinterpret_cast<std::uintptr_t>(executableMapping.data());
  if (executableHandle == INVALID_HANDLE_VALUE || at < start ||
      at - start > executableMapping.size() || size > executableMapping.size() - (at - start))
    return std::nullopt;
  return at - start;
}

Result<> readExecutable(std::uint64_t offset, unsigned char* into, size_t size) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(executableHandle, into, chunk, &got, &at)) {
      return systemError("read", executableFile(), GetLastError());
    }
    if (got == 0) return systemError("read", executableFile(), ERROR_HANDLE_EOF);
    into += got;
    size -= got;
    offset += got;
  }
  return {};
}

// Bytes of the executable's mapping are read from its file piece by piece and written from
// there, so that their pages are never mapped: the first touch of a mapped page costs more.
Result<> writeAll(HANDLE file, std::span<const char> bytes, const std::string& path) {
  std::optional<std::uint64_t> offset = offsetInExecutable(bytes.data(), bytes.size());
  if (!offset) return writeFromMemory(file, bytes, path);
  static std::vector<unsigned char> piece(64 << 10);
  while (!bytes.empty()) {
    const size_t size = std::min(bytes.size(), piece.size());
    auto read = readExecutable(*offset, piece.data(), size);
    if (!read) return read;
    auto written = writeFromMemory(file, {reinterpret_cast<const char*>(piece.data()), size}, path);
    if (!written) return written;
    bytes = bytes.subspan(size);
    *offset += size;
  }
  return {};
}

// Maps the executable's own file and keeps it open for reads.
Result<std::span<const unsigned char>> mapOwnFile() {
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
  if (mapping == nullptr) {
    CloseHandle(file);
    return systemError("map", path, error);
  }
  const void* bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  error = GetLastError();
  CloseHandle(mapping);  // the view keeps what it needs
  if (bytes == nullptr) {
    CloseHandle(file);
    return systemError("map", path, error);
  }
  executableHandle = file;
  executableMapping = {static_cast<const unsigned char*>(bytes),
                       static_cast<size_t>(size.QuadPart)};
  return executableMapping;
}

bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

std::unexpected<WriteFailure> writeFailure(const char* operation, const std::string& path,
                                           DWORD code) {
  return std::unexpected(
      WriteFailure{systemError(operation, path, code).error(), code == ERROR_ACCESS_DENIED});
}

// Standard output's console mode at start, kept when the program changed it: the console is
// shared with the shell that started the program, which gets it back as it was.
std::optional<DWORD> originalConsoleMode;

void restoreConsoleMode() {
  if (originalConsoleMode) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), *originalConsoleMode);
}

// The temporary file being written, and its handle, held open until it is renamed or removed:
// another run's removeStaleFile cannot open it while it is. The console's control handler runs
// on a thread of its own, hence the lock.
SRWLOCK guardLock = SRWLOCK_INIT;
std::wstring guardedPath;
HANDLE guardedFile = INVALID_HANDLE_VALUE;

void unguard() {
  AcquireSRWLockExclusive(&guardLock);
  if (guardedFile != INVALID_HANDLE_VALUE) CloseHandle(guardedFile);
  guardedFile = INVALID_HANDLE_VALUE;
  guardedPath.clear();
  ReleaseSRWLockExclusive(&guardLock);
}

// The file is open with FILE_SHARE_DELETE: deleting it here takes effect once the process ends.
// The handler ends it at once, with the code the system's own handler gives, so that the main
// thread cannot go on to the rename (which would fail, and fall back to writing in place).
BOOL WINAPI onInterruption(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&guardLock);
  if (!guardedPath.empty()) DeleteFileW(guardedPath.c_str());
  restoreConsoleMode();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

const PathStyle kPathStyle = kWindowsPathStyle;

// A console shows colour sequences as written unless asked to interpret them, and the shell
// does not ask for its children. One that cannot (before Windows 10) keeps its mode, and
// writeStdout then leaves the sequences out. The console's interruptions go to onInterruption.
void prepareProcess() {
  SetConsoleCtrlHandler(onInterruption, TRUE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!isValid(out) || !GetConsoleMode(out, &mode)) return;
  const DWORD wanted = withSequencesInterpreted(mode);
  if (wanted != mode && SetConsoleMode(out, wanted)) originalConsoleMode = mode;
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

Result<FileAttributes> writableAttributes(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  // Sharing everything: only a refusal to be written (read-only, a folder, held open by a
  // program that shares no writing) fails here. A link is opened itself, never its target: it
  // is replaced like a missing file.
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return FileAttributes{};
    return systemError("open", path, error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileInformationByHandle(file, &information) &&
                       !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(file);
  return FileAttributes{.exists = regular};
}

std::expected<void, WriteFailure> writeNewFile(const std::string& path, std::span<const char> bytes,
                                               const FileAttributes&, const std::string& shownAs) {
  auto name = systemPath(path);
  if (!name) return writeFailure("open", shownAs, name.error());
  AcquireSRWLockExclusive(&guardLock);
  guardedPath = *name;
  guardedFile = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD createError = GetLastError();
  ReleaseSRWLockExclusive(&guardLock);
  if (guardedFile == INVALID_HANDLE_VALUE) {
    unguard();
    return writeFailure("open", shownAs, createError);
  }
  auto written = writeAll(guardedFile, bytes, shownAs);
  if (!written) {
    removeFile(path);
    return std::unexpected(WriteFailure{written.error()});
  }
  return {};
}

std::expected<void, WriteFailure> renameOver(const std::string& from, const std::string& to) {
  auto source = systemPath(from);
  if (!source) return writeFailure("rename", to, source.error());
  auto target = systemPath(to);
  if (!target) return writeFailure("rename", to, target.error());
  // Renamed while still open (it shares deletion), so that it is never closed and unnamed.
  if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return writeFailure("rename", to, GetLastError());
  }
  unguard();
  return {};
}

void removeFile(const std::string& path) {
  unguard();
  if (auto name = systemPath(path)) DeleteFileW(name->c_str());
}

Result<> writeInPlace(const std::string& path, std::span<const char> bytes) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            TRUNCATE_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  auto written = writeAll(file, bytes, path);
  if (!CloseHandle(file) && written) return systemError("close", path, GetLastError());
  return written;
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

void removeStaleFile(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return;
  // Sharing nothing: a file that another run holds open is not opened, so not deleted.
  HANDLE file = CreateFileW(name->c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

namespace {

// A console shows UTF-16; bytes written to it would go through its code page.
void writeConsole(HANDLE out, std::string_view text) {
  auto wide = widened(text, false);
  if (!wide) return;
  DWORD written;
  WriteConsoleW(out, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
}

}  // namespace

void writeStdout(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!isValid(out)) return;
  DWORD mode;
  const bool console = GetConsoleMode(out, &mode);
  switch (stdoutForm(console ? std::optional<unsigned>(mode) : std::nullopt)) {
    case StdoutForm::Console:
      return writeConsole(out, text);
    case StdoutForm::PlainConsole:
      return writeConsole(out, withoutColours(text));
    case StdoutForm::Bytes:
      break;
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

void exitProcess(int code) {
  restoreConsoleMode();
  ExitProcess(static_cast<UINT>(code));
}

Result<std::span<const unsigned char>> mapExecutable() {
  static const Result<std::span<const unsigned char>> mapped = mapOwnFile();
  return mapped;
}

Result<> readMapped(std::span<const unsigned char> view, unsigned char* into) {
  std::optional<std::uint64_t> offset = offsetInExecutable(view.data(), view.size());
  if (!offset) return systemError("read", executableFile(), ERROR_INVALID_PARAMETER);
  return readExecutable(*offset, into, view.size());
}

}  // namespace installer::platform
