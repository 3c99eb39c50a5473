#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "floor_system.h"

namespace floor_program {
namespace {

int source = -1;

}  // namespace

bool openSource(const char* path) {
  source = open(path, O_RDONLY | O_CLOEXEC);
  return source >= 0;
}

bool readSource(std::uint64_t offset, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    ssize_t got = pread(source, bytes, size, static_cast<off_t>(offset));
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeFromSource(const std::string& path, std::uint64_t offset, std::size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  auto at = static_cast<off_t>(offset);
  for (std::size_t done = 0; done < size;) {
    ssize_t sent = sendfile(fd, source, &at, size - done);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return close(fd) == 0;
}

bool renameOver(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool makeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace floor_program
