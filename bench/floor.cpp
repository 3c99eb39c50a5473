// The least an install can cost while it keeps the installer's promises: the whole payload is
// checksummed before anything is written, and each file goes into a temporary file beside its
// destination that is then renamed over it. Run in the game folder, it installs the files of a
// tar of the patch folder with nothing else: no checks, no messages, no clean-up. It reads the
// tar as the installer reads its own file (see floor_system.h).
//
//   floor <patch.tar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "floor_system.h"
#include "tree/bytes_hash.h"

namespace {

struct Member {
  std::string name;
  bool isDir;
  std::uint64_t offset;  // of the contents in the tar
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
std::vector<Member> members() {
  std::vector<Member> found;
  std::string longName;
  char header[512];
  for (std::uint64_t at = 0;
       floor_program::readSource(at, header, sizeof header) && header[0] != '\0';) {
    const size_t length = octal(field(header, 124, 12));
    const char type = header[156];
    const std::uint64_t data = at + 512;
    at = data + (length + 511) / 512 * 512;
    if (type == 'L') {
      longName.resize(length);
      if (!floor_program::readSource(data, longName.data(), length)) break;
      longName.resize(strnlen(longName.c_str(), length));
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

std::uint64_t contentHash(const Member& file) {
  static unsigned char piece[64 << 10];
  installer::BytesHash hash;
  for (size_t done = 0; done < file.size;) {
    const size_t size = std::min(file.size - done, sizeof piece);
    if (!floor_program::readSource(file.offset + done, piece, size)) std::exit(1);
    hash.add(piece, size);
    done += size;
  }
  return hash.value();
}

bool writeWhole(const Member& file) {
  const size_t slash = file.name.rfind('/');
  const std::string temporary =
      slash == std::string::npos
          ? "." + file.name + ".tmp"
          : file.name.substr(0, slash + 1) + "." + file.name.substr(slash + 1) + ".tmp";
  return floor_program::writeFromSource(temporary, file.offset, file.size) &&
         floor_program::renameOver(temporary, file.name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor <patch.tar>\n");
    return 2;
  }
  if (!floor_program::openSource(argv[1])) return 1;
  const std::vector<Member> all = members();

  std::uint64_t checksum = 0;  // each file hashed as the installer does it
  for (const Member& member : all) checksum ^= contentHash(member);
  if (checksum == 1) std::printf("a checksum of one\n");  // keeps it computed

  for (const Member& member : all) {
    if (member.isDir) {
      if (member.name != "./" && !floor_program::makeFolder(member.name)) return 1;
    } else if (!writeWhole(member)) {
      return 1;
    }
  }
  return 0;
}
