// The installer's system calls on Windows. Every call goes through the wide (UTF-16) API, so no
// name ever passes through the ANSI code page, whatever language the player's Windows uses; the
// conversions from and to the program's UTF-8 happen here and nowhere else. Files are reached
// by the "\\?\" form of their absolute path, which is not cut off at 260 characters, while
// every message shows the relative path the program asked for.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/console_text.h"
#include "common/platform/platform.h"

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

// The absolute form that the system gives a typed path: backslashes only, "." and ".." resolved,
// a name's trailing dots and spaces trimmed and a device's name made the device's path.
std::expected<std::wstring, DWORD> fullPath(const std::string& path) {
  auto relative = widened(path, true);
  if (!relative) return relative;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD size =
        GetFullPathNameW(relative->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return std::unexpected(GetLastError());
    const bool fitted = size < full.size();
    full.resize(size);
    if (fitted) return full;
  }
}

// The "\\?\" form of an absolute path, which the system takes name by name as it stands.
std::wstring literalPath(std::wstring full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The "\\?\" form of the path's absolute form. The full form first does what the system would
// do with a plain path, because the prefixed form is taken literally.
std::expected<std::wstring, DWORD> systemPath(const std::string& path) {
  auto full = fullPath(path);
  if (!full) return full;
  return literalPath(std::move(*full));
}

// The executable's own file, kept open by openExecutable.
HANDLE executableHandle = INVALID_HANDLE_VALUE;

Result<std::uint64_t> openOwnFile() {
  const std::string path = executableFile();
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  // Windows itself holds the running file open: it may only be shared for reading.
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return systemError("open", path, error);
  }
  executableHandle = file;
  return static_cast<std::uint64_t>(size.QuadPart);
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

// The console window's title before setConsoleTitle first changed it. Set while interruptions
// wait for the main thread, so that the control handler, which reads it only otherwise, never
// meets it half written.
std::optional<std::wstring> originalTitle;

// Whether the window shows another title than that one. Put back once: a console on a terminal
// passes every change on to it.
std::atomic<bool> titleChanged = false;

void restoreConsoleTitle() {
  if (titleChanged.exchange(false)) SetConsoleTitleW(originalTitle->c_str());
}

void restoreConsole() {
  if (originalConsoleMode) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), *originalConsoleMode);
  restoreConsoleTitle();
}

// The title of the console the process is attached to; none when it has no console. A title is
// at most 64 KB long, terminator included.
std::optional<std::wstring> currentTitle() {
  std::wstring title(32 * 1024, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size()));
  if (length == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
  title.resize(std::min<size_t>(length, title.size() - 1));
  return title;
}

// Whether interruptions wait for the main thread, and whether one came. The console's control
// handler runs on a thread of its own, hence the lock.
SRWLOCK interruptionLock = SRWLOCK_INIT;
bool deferring = false, interrupted = false;

// While interruptions wait, the handler only tells the main thread, which cleans up and ends the
// process; returning would let the system end it at once. Otherwise it ends the process itself,
// with the code the system's own handler gives.
BOOL WINAPI onInterruption(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  AcquireSRWLockExclusive(&interruptionLock);
  const bool deferred = deferring;
  interrupted = interrupted || deferred;
  ReleaseSRWLockExclusive(&interruptionLock);
  if (deferred) Sleep(INFINITE);
  restoreConsole();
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

void deferInterruptions() {
  AcquireSRWLockExclusive(&interruptionLock);
  deferring = true;
  ReleaseSRWLockExclusive(&interruptionLock);
}

bool interruptionPending() {
  AcquireSRWLockShared(&interruptionLock);
  const bool pending = interrupted;
  ReleaseSRWLockShared(&interruptionLock);
  return pending;
}

void endInterrupted() {
  restoreConsole();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void allowInterruptions() {
  AcquireSRWLockExclusive(&interruptionLock);
  deferring = false;
  const bool pending = interrupted;
  ReleaseSRWLockExclusive(&interruptionLock);
  if (pending) endInterrupted();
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

std::expected<OpenFile, WriteFailure> createNewFile(const std::string& path, const FileAttributes&,
                                                    const std::string& shownAs) {
  auto name = systemPath(path);
  if (!name) return writeFailure("open", shownAs, name.error());
  // Shared for deletion, so that an interruption's clean-up can remove it while it is open.
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return writeFailure("open", shownAs, GetLastError());
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
}

Result<OpenFile> openInPlace(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            TRUNCATE_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
}

Result<> writeFile(OpenFile file, std::span<const unsigned char> bytes,
                   const std::string& shownAs) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return systemError("write", shownAs, GetLastError());
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<> closeFile(OpenFile file, const std::string& shownAs) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(file.handle))) {
    return systemError("close", shownAs, GetLastError());
  }
  return {};
}

std::expected<void, WriteFailure> renameOver(const std::string& from, const std::string& to) {
  auto source = systemPath(from);
  if (!source) return writeFailure("rename", to, source.error());
  auto target = systemPath(to);
  if (!target) return writeFailure("rename", to, target.error());
  if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return writeFailure("rename", to, GetLastError());
  }
  return {};
}

Result<InputFile> openForReading(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return systemError("open", path, error);
  }
  return InputFile{reinterpret_cast<std::intptr_t>(file),
                   static_cast<std::uint64_t>(size.QuadPart)};
}

Result<> readAt(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                const std::string& shownAs) {
  while (!into.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), into.data(), chunk, &got, &at)) {
      return systemError("read", shownAs, GetLastError());
    }
    if (got == 0) return systemError("read", shownAs, ERROR_HANDLE_EOF);
    into = into.subspan(got);
    offset += got;
  }
  return {};
}

void closeInput(InputFile file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

void removeFile(const std::string& path) {
  if (auto name = systemPath(path)) DeleteFileW(name->c_str());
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

// What a link leads to that cannot be opened.
EntryKind kindOfFailure(DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return EntryKind::Missing;
  return error == ERROR_CANT_RESOLVE_FILENAME ? EntryKind::Loop : EntryKind::Unreadable;
}

// What a link leads to, from the file it opens.
void lookThrough(const std::wstring& path, FolderEntry& entry) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information)) {
    CloseHandle(file);
    entry.kind = kindOf(information.dwFileAttributes);
    entry.size = sizeOf(information.nFileSizeHigh, information.nFileSizeLow);
    return;
  }
  const DWORD error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  entry.kind = kindOfFailure(error);
  entry.reason = reason(error);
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

// A path from resolvedFolder, with names added, in the form that takes them as they stand.
std::expected<std::wstring, DWORD> resolvedSystemPath(const std::string& path) {
  auto wide = widened(path, true);
  if (!wide) return wide;
  return literalPath(std::move(*wide));
}

}  // namespace

Result<std::string> resolvedFolder(const std::string& path) {
  auto full = fullPath(path);
  if (!full) return fail(reason(full.error()));
  // A drive's root keeps its backslash in the full form; the names added bring their own.
  if (full->ends_with(L'\\')) full->pop_back();
  return narrowed(*full);
}

Result<std::vector<FolderEntry>> listFolder(const std::string& path) {
  auto folder = resolvedSystemPath(path);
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

// Shared for writing too, as a C library's reading is: a program that holds the file open for
// writing does not keep it from being read, and a change on the way is found by its size.
Result<OpenFile> openPatchFile(const std::string& path) {
  auto name = resolvedSystemPath(path);
  if (!name) return fail(reason(name.error()));
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(reason(GetLastError()));
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
}

Result<std::size_t> readPatchFile(OpenFile file, std::span<unsigned char> into) {
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), into.data(), chunk, &got, nullptr)) {
    return fail(reason(GetLastError()));
  }
  return got;
}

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

namespace {

// A console shows UTF-16; bytes written to it would go through its code page.
void writeConsole(HANDLE out, std::string_view text) {
  auto wide = widened(text, false);
  if (!wide) return;
  DWORD written;
  WriteConsoleW(out, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
}

// Writes to the standard handle `which` as writeStdout describes.
void writeStandard(DWORD which, std::string_view text) {
  restoreConsoleTitle();
  HANDLE out = GetStdHandle(which);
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

}  // namespace

void writeStdout(std::string_view text) { writeStandard(STD_OUTPUT_HANDLE, text); }

void writeStderr(std::string_view text) { writeStandard(STD_ERROR_HANDLE, text); }

bool stderrIsTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  return isValid(error) && GetConsoleMode(error, &mode);
}

// Explorer's start gives the program a console of its own; a shell shares its own with it.
bool ownsItsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

// Only the console that standard output shows in: output to a file or a pipe is all the program
// changes then.
std::optional<std::string> consoleTitle() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!isValid(out) || !GetConsoleMode(out, &mode)) return std::nullopt;
  auto title = currentTitle();
  if (!title) return std::nullopt;
  return narrowed(*title);
}

// The title it had is read again here, in UTF-16, so that it comes back exactly as it was.
void setConsoleTitle(const std::string& title) {
  if (!originalTitle) originalTitle = currentTitle();
  if (!originalTitle) return;
  auto wide = widened(title, false);
  if (!wide) return;
  titleChanged = true;
  SetConsoleTitleW(wide->c_str());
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
  restoreConsole();
  ExitProcess(static_cast<UINT>(code));
}

Result<std::uint64_t> openExecutable() {
  static const Result<std::uint64_t> opened = openOwnFile();
  return opened;
}

Result<> readExecutable(std::uint64_t offset, std::span<unsigned char> into) {
  return readAt({reinterpret_cast<std::intptr_t>(executableHandle), 0}, offset, into,
                executableFile());
}

}  // namespace installer::platform
