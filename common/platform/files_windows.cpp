// Files written and read, on Windows.

#include <windows.h>

#include <algorithm>

#include "common/platform/platform.h"
#include "common/platform/system_windows.h"

namespace installer::platform {
namespace {

std::unexpected<WriteFailure> writeFailure(const char* operation, const std::string& path,
                                           DWORD code) {
  return std::unexpected(
      WriteFailure{systemError(operation, path, code).error(), code == ERROR_ACCESS_DENIED});
}

// A failure to open or read `shownAs`, or its reason alone where that is empty.
std::unexpected<Error> inputError(const char* operation, const std::string& shownAs, DWORD code) {
  if (shownAs.empty()) return fail(reason(code));
  return systemError(operation, shownAs, code);
}

Result<OpenFile> opened(HANDLE file, const std::string& path) {
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
}

// The attributes of a file `name` there, read-only or not; INVALID_FILE_ATTRIBUTES where none is
// there.
DWORD readOnlyFile(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_READONLY))
    return INVALID_FILE_ATTRIBUTES;
  return attributes;
}

// The file at `name` opened as a rename over it and the writes in place need it: for writing
// (but where it is read-only, whose attribute refuses that) and for deletion, and shared with
// nobody, so that a file another program holds open in any way fails here with a sharing
// violation. A rename over it would fail at the last step: without delete sharing always, and
// with it too on a Windows that does not replace a file still open (Wine among them).
HANDLE openToReplace(const std::wstring& name, bool readOnly) {
  const DWORD access = readOnly ? DELETE | FILE_READ_ATTRIBUTES : GENERIC_WRITE | DELETE;
  return CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

}  // namespace

// A link is opened itself, never its target: it is replaced like a missing file.
Result<FileAttributes> writableAttributes(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  const bool readOnly = readOnlyFile(*name) != INVALID_FILE_ATTRIBUTES;
  HANDLE file = openToReplace(*name, readOnly);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return FileAttributes{};
    return systemError("open", path, error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool regular = GetFileInformationByHandle(file, &information) &&
                       !(information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  CloseHandle(file);
  return FileAttributes{.exists = regular, .readOnly = readOnly && regular};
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

// The room is the file's allocation, which the system keeps while the file is open and gives back
// past the file's end once it is closed: the file stays open until it is written.
Result<OpenFile> openInPlace(const std::string& path, const FileAttributes& attributes,
                             std::uint64_t size) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  const DWORD readOnly = attributes.readOnly ? readOnlyFile(*name) : INVALID_FILE_ATTRIBUTES;
  if (readOnly != INVALID_FILE_ATTRIBUTES &&
      !SetFileAttributesW(name->c_str(), readOnly & ~FILE_ATTRIBUTE_READONLY))
    return systemError("open", path, GetLastError());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD openError = GetLastError();
  if (readOnly != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(name->c_str(), readOnly);
  if (file == INVALID_HANDLE_VALUE) return systemError("open", path, openError);
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  LARGE_INTEGER current;
  if (!GetFileSizeEx(file, &current) ||
      (size > static_cast<std::uint64_t>(current.QuadPart) &&
       !SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room))) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return systemError("write", path, error);
  }
  return OpenFile{reinterpret_cast<std::intptr_t>(file)};
}

Result<> closeInPlace(OpenFile file, bool written, const std::string& shownAs) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  if (written && !SetEndOfFile(handle)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    return systemError("write", shownAs, error);
  }
  return closeFile(file, shownAs);
}

// Shared for reading and writing, as the C library's files are.
Result<OpenFile> openForWriting(const std::string& path) {
  auto name = systemPath(path);
  if (!name) return systemError("open", path, name.error());
  return opened(CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
                path);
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

// An offset given with the write of a handle opened for synchronous writing: the write is done
// there when the call returns, and moves the file's pointer after it, where nothing follows.
Result<> writeFileAt(OpenFile file, std::uint64_t offset, std::span<const unsigned char> bytes,
                     const std::string& shownAs) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, &at)) {
      return systemError("write", shownAs, GetLastError());
    }
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

Result<> closeFile(OpenFile file, const std::string& shownAs) {
  if (!CloseHandle(reinterpret_cast<HANDLE>(file.handle))) {
    return systemError("close", shownAs, GetLastError());
  }
  return {};
}

// Windows starts no writing ahead of a flush; each file is flushed in flushFiles.
Result<> closeToFlush(OpenFile file, const std::string& shownAs) {
  return closeFile(file, shownAs);
}

std::expected<void, WriteFailure> renameOver(const std::string& from, const std::string& to,
                                             const FileAttributes& replaced) {
  auto source = systemPath(from);
  if (!source) return writeFailure("rename", to, source.error());
  auto target = systemPath(to);
  if (!target) return writeFailure("rename", to, target.error());
  const DWORD readOnly = replaced.readOnly ? readOnlyFile(*target) : INVALID_FILE_ATTRIBUTES;
  if (readOnly != INVALID_FILE_ATTRIBUTES &&
      !SetFileAttributesW(target->c_str(), readOnly & ~FILE_ATTRIBUTE_READONLY))
    return writeFailure("rename", to, GetLastError());
  if (!MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    if (readOnly != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(target->c_str(), readOnly);
    return writeFailure("rename", to, error);
  }
  if (readOnly != INVALID_FILE_ATTRIBUTES) {
    const DWORD placed = GetFileAttributesW(target->c_str());
    if (placed != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(target->c_str(), placed | FILE_ATTRIBUTE_READONLY);
  }
  return {};
}

// Each file opened again for its flush: the system keeps a file's unwritten data for the file,
// not for the handle that wrote it.
std::expected<void, FlushFailure> flushFiles(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto name = systemPath(paths[i]);
    DWORD error = name ? ERROR_SUCCESS : name.error();
    if (name) {
      HANDLE file = CreateFileW(name->c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE || !FlushFileBuffers(file)) error = GetLastError();
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    if (error != ERROR_SUCCESS)
      return std::unexpected(FlushFailure{i, systemError("flush", paths[i], error).error()});
  }
  return {};
}

void removeFile(const std::string& path) {
  if (auto name = systemPath(path)) DeleteFileW(name->c_str());
}

// Shared with every other program, for writing and deletion too: one that holds the file open
// does not keep it from being read, nor does the reading keep another program (or a second
// installer) from replacing it; a change on the way is found by the size. The running
// executable's own file is shared so too: the system lets nobody write it while it runs.
Result<InputFile> openForReading(const std::string& path, const std::string& shownAs) {
  auto name = systemPath(path);
  if (!name) return inputError("open", shownAs, name.error());
  HANDLE file = CreateFileW(name->c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return inputError("open", shownAs, GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    return inputError("open", shownAs, error);
  }
  return InputFile{reinterpret_cast<std::intptr_t>(file),
                   static_cast<std::uint64_t>(size.QuadPart)};
}

Result<> readAt(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                const std::string& shownAs) {
  auto got = readUpTo(file, offset, into, shownAs);
  if (!got) return std::unexpected(got.error());
  if (*got < into.size()) return inputError("read", shownAs, ERROR_HANDLE_EOF);
  return {};
}

// A read at or past the end fails with ERROR_HANDLE_EOF where the file has no more bytes.
Result<std::size_t> readUpTo(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                             const std::string& shownAs) {
  std::size_t done = 0;
  while (done < into.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(into.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), into.data() + done, chunk, &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return inputError("read", shownAs, error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void closeInput(InputFile file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

}  // namespace installer::platform
