// The running executable as libbacktrace reads it on Windows, where three things are left to us:
// its files are opened by their UTF-16 names, since the ANSI code page cannot hold every name a
// player's folders may have; the executable's addresses are moved back to where its line
// information has them; and its stacks are read from the section the build packed them into
// (stacks_section_windows.cpp), whose names are already as frames show them. libbacktrace 12
// takes the executable to be loaded at its preferred address, but the linker marks it for address
// space layout randomisation (--dynamicbase is its default), so Windows loads it elsewhere on
// every run.

#include <backtrace.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "common/platform/platform.h"
#include "installer/log/image.h"

namespace installer::log {
namespace {

// Like open(2) for reading: a descriptor, or -1 with errno set.
int openDescriptor(const char* utf8Path) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
  if (size == 0) {
    errno = EINVAL;
    return -1;
  }
  std::wstring path(static_cast<size_t>(size), L'\0');  // with the terminating null
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, path.data(), size);
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// The headers at the start of a PE image, in memory or in its file, fit in its first 1 KB.
constexpr size_t kHeadersSize = 1024;

std::optional<IMAGE_OPTIONAL_HEADER64> optionalHeaderIn(std::span<const unsigned char> image) {
  IMAGE_DOS_HEADER dos;
  if (image.size() < sizeof dos) return std::nullopt;
  std::memcpy(&dos, image.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      static_cast<size_t>(dos.e_lfanew) + sizeof nt > image.size()) {
    return std::nullopt;
  }
  std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return std::nullopt;
  }
  return nt.OptionalHeader;
}

// The preferred address is read from the file: in memory the loader has written the address it
// actually chose over it.
std::optional<std::uintptr_t> preferredAddress() {
  const std::string path = platform::executableFile();
  auto file = platform::openForReading(path, path);
  if (!file) return std::nullopt;
  unsigned char headers[kHeadersSize];
  auto got = platform::readUpTo(*file, 0, headers, path);
  platform::closeInput(*file);
  if (!got) return std::nullopt;
  auto header = optionalHeaderIn(std::span(headers, *got));
  if (!header) return std::nullopt;
  return header->ImageBase;
}

struct Image {
  std::uintptr_t start;
  std::uintptr_t size;
  std::uintptr_t slide;  // the address it was loaded at less the one it prefers
};

std::optional<Image> loadedImage() {
  const auto* start = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto header = optionalHeaderIn(std::span(start, kHeadersSize));
  auto preferred = preferredAddress();
  if (!header || !preferred) return std::nullopt;
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  return Image{address, header->SizeOfImage, address - *preferred};
}

}  // namespace

// Only the executable's own code: the line information knows nothing of the system's DLLs, and
// libbacktrace would give their code the name of the executable's last function.
std::optional<std::uintptr_t> describedAddress(std::uintptr_t address) {
  static const std::optional<Image> image = loadedImage();
  if (!image || address < image->start || address - image->start >= image->size) {
    return std::nullopt;
  }
  return address - image->slide;
}

std::string shownName(std::string_view recorded) { return std::string(recorded); }

}  // namespace installer::log

// libbacktrace's file opening, which the build leaves out of its archive for these (see
// cmake/libbacktrace.cmake), with the behaviour its callers expect: a file that does not exist
// or may not be read is reported through `doesNotExist` when they ask for that.
extern "C" int backtrace_open(const char* path, backtrace_error_callback onError, void* data,
                              int* doesNotExist) {
  if (doesNotExist) *doesNotExist = 0;
  const int descriptor = installer::log::openDescriptor(path);
  if (descriptor >= 0) return descriptor;
  if (doesNotExist && (errno == ENOENT || errno == EACCES)) {
    *doesNotExist = 1;
  } else {
    onError(data, path, errno);
  }
  return -1;
}

extern "C" int backtrace_close(int descriptor, backtrace_error_callback onError, void* data) {
  if (_close(descriptor) == 0) return 1;
  onError(data, "close", errno);
  return 0;
}
