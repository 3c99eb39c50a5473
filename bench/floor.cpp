// The least an install can cost while it keeps the installer's promises: the whole payload is
// checksummed before anything is written, and each file goes into a temporary file beside its
// destination that is then renamed over it. Run in the game folder, it installs the patch
// folder's files the way the installer does, with nothing else: no checks, no messages.
//
//   floor <patch folder>

#define XXH_INLINE_ALL
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
  fs::path relative;
  const char* bytes = nullptr;
  size_t size = 0;
};

const char* mapped(const fs::path& path, size_t size) {
  if (size == 0) return "";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  return bytes == MAP_FAILED ? nullptr : static_cast<const char*>(bytes);
}

bool writeWhole(const fs::path& destination, const Source& source) {
  const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".tmp");
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  for (size_t done = 0; done < source.size;) {
    ssize_t written = write(fd, source.bytes + done, source.size - done);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return close(fd) == 0 && rename(temporary.c_str(), destination.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor <patch folder>\n");
    return 2;
  }
  const fs::path patch = argv[1];
  std::vector<Source> sources;
  for (const auto& entry : fs::recursive_directory_iterator(patch)) {
    if (!entry.is_regular_file()) continue;
    Source source{fs::relative(entry.path(), patch), nullptr, entry.file_size()};
    source.bytes = mapped(entry.path(), source.size);
    if (!source.bytes) return 1;
    sources.push_back(source);
  }
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  for (const Source& source : sources) XXH3_64bits_update(&state, source.bytes, source.size);
  if (XXH3_64bits_digest(&state) == 0) std::printf("a checksum of zero\n");  // keeps it computed

  std::set<fs::path> folders;
  for (const Source& source : sources) {
    const fs::path folder = source.relative.parent_path();
    if (!folder.empty() && folders.insert(folder).second) fs::create_directories(folder);
    if (!writeWhole(source.relative, source)) return 1;
  }
  return 0;
}
