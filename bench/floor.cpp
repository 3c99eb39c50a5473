// The least an install can cost while it keeps the installer's promises: the whole payload is
// checksummed before anything is written, and each file goes into a temporary file beside its
// destination that is then renamed over it. Run in the game folder, it installs the files of a
// tar of the patch folder with nothing else: no checks, no messages, no clean-up. It reads the
// tar as the installer reads its own file: the headers through one read-only mapping, the
// contents in pieces for the checksum and by copies inside the kernel (sendfile) for the files.
//
//   floor <patch.tar>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tree/bytes_hash.h"

namespace {

struct Member {
  std::string name;
  bool isDir;
  const char* bytes;
  size_t size;
};

size_t octal(std::string_view field) {
  size_t value = 0;
  for (char c : field) {
    if (c >= '0' && c <= '7') value = value * 8 + static_cast<size_t>(c - '0');
  }
  return value;
}

std::string_view field(const char* block, size_t offset, size_t size) {
  std::string_view text(block + offset, size);
  return text.substr(0, text.find('\0'));
}

// The members of a tar made by `tar -cf`: ustar headers, GNU long names ('L') before the member
// they name.
std::vector<Member> members(const char* tar, size_t size) {
  std::vector<Member> found;
  std::string longName;
  for (size_t at = 0; at + 512 <= size && tar[at] != '\0';) {
    const char* header = tar + at;
    const size_t length = octal(field(header, 124, 12));
    const char type = header[156];
    const char* data = header + 512;
    at += 512 + (length + 511) / 512 * 512;
    if (type == 'L') {
      longName.assign(data, strnlen(data, length));
      continue;
    }
    std::string name =
        !longName.empty() ? longName
        : std::string(field(header, 345, 155)).empty()
            ? std::string(field(header, 0, 100))
            : std::string(field(header, 345, 155)) + "/" + std::string(field(header, 0, 100));
    longName.clear();
    if (type == '5' || type == '0' || type == '\0')
      found.push_back({name, type == '5', data, length});
  }
  return found;
}

std::uint64_t contentHash(int tar, off_t offset, size_t size) {
  static unsigned char piece[128 << 10];
  installer::BytesHash hash;
  while (size > 0) {
    ssize_t got = pread(tar, piece, std::min(size, sizeof piece), offset);
    if (got <= 0) std::exit(1);
    hash.add(piece, static_cast<size_t>(got));
    offset += got;
    size -= static_cast<size_t>(got);
  }
  return hash.value();
}

bool writeWhole(int tar, off_t offset, const Member& file) {
  const size_t slash = file.name.rfind('/');
  const std::string temporary =
      slash == std::string::npos
          ? "." + file.name + ".tmp"
          : file.name.substr(0, slash + 1) + "." + file.name.substr(slash + 1) + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  for (size_t done = 0; done < file.size;) {
    ssize_t sent = sendfile(fd, tar, &offset, file.size - done);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return close(fd) == 0 && rename(temporary.c_str(), file.name.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor <patch.tar>\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return 1;
  const auto size = static_cast<size_t>(status.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return 1;
  const char* tar = static_cast<const char*>(mapped);
  const std::vector<Member> all = members(tar, size);

  std::uint64_t checksum = 0;  // each file hashed as the installer does it
  for (const Member& member : all) checksum ^= contentHash(fd, member.bytes - tar, member.size);
  if (checksum == 1) std::printf("a checksum of one\n");  // keeps it computed

  for (const Member& member : all) {
    if (member.isDir) {
      if (member.name != "./" && mkdir(member.name.c_str(), 0755) != 0 && errno != EEXIST) return 1;
    } else if (!writeWhole(fd, member.bytes - tar, member)) {
      return 1;
    }
  }
  return 0;
}
