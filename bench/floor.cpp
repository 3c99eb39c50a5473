// The least an install can cost while it keeps the installer's promises: each file's bytes are
// read once, hashed as they are read (the installer checks every file against its hash) and
// written into a temporary file beside the destination; only once every file is written, and
// flushed to the disk, is each renamed over its destination, in the same order. Run in the game
// folder, it installs the files of a tar of the patch folder with nothing else: no checks, no
// messages, no clean-up. It reads the tar as the installer reads its own file (see floor_system.h).
//
//   floor <patch.tar>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/floor_system.h"
#include "common/payload/bytes_hash.h"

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

// The installer reads, hashes and writes in pieces of this size.
constexpr size_t kPieceSize = 64 << 10;

std::string temporaryPathFor(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos
             ? "." + name + ".tmp"
             : name.substr(0, slash + 1) + "." + name.substr(slash + 1) + ".tmp";
}

// Copies the file's bytes from the tar into the new file `temporary`, a piece at a time, and
// returns their hash.
std::optional<std::uint64_t> copyHashed(const Member& file, const std::string& temporary) {
  static unsigned char piece[kPieceSize];
  const std::optional<std::intptr_t> into = floor_program::createFile(temporary);
  if (!into) return std::nullopt;
  installer::BytesHash hash;
  bool copied = true;
  for (size_t done = 0; copied && done < file.size; done += kPieceSize) {
    const size_t size = std::min(file.size - done, kPieceSize);
    copied = floor_program::readSource(file.offset + done, piece, size);
    if (copied) hash.add(piece, size);
    copied = copied && floor_program::writeFile(*into, piece, size);
  }
  if (!floor_program::closeFile(*into) || !copied) return std::nullopt;
  return hash.value();
}

struct Staged {
  std::string temporary, destination;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor <patch.tar>\n");
    return 2;
  }
  if (!floor_program::openSource(argv[1])) return 1;
  std::vector<Staged> written;
  std::uint64_t hashes = 0;
  for (const Member& member : members()) {
    if (member.isDir) {
      if (member.name != "./" && !floor_program::makeFolder(member.name)) return 1;
      continue;
    }
    written.push_back({temporaryPathFor(member.name), member.name});
    const std::optional<std::uint64_t> hash = copyHashed(member, written.back().temporary);
    if (!hash) return 1;
    hashes ^= *hash;
  }
  if (hashes == 1) std::printf("hashes of one\n");  // keeps them computed
  std::vector<std::string> temporaries;
  for (const Staged& file : written) temporaries.push_back(file.temporary);
  if (!floor_program::flushFiles(temporaries)) return 1;
  for (const Staged& file : written) {
    if (!floor_program::renameOver(file.temporary, file.destination)) return 1;
  }
  return 0;
}
