// Writes a synthetic patch tree for the benchmark: `files` files of random bytes in `folders`
// folders below www/, `total` bytes in all, sizes mixed from empty to tens of MB. The same
// arguments always give the same tree, so runs on different days measure the same work.
//
//   make_patch <folder> <total bytes> <files> <folders>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// splitmix64: fast enough that writing, not generating, sets the pace.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Log-uniform between `low` and `high`: many small files, a few big ones.
  double logUniform(double low, double high) {
    return std::exp(std::log(low) + unit() * (std::log(high) - std::log(low)));
  }
};

// One file in a hundred is empty and one in five hundred is huge; the rest spread from a byte to
// a few MB. The sizes are then scaled to add up to `total` exactly.
std::vector<std::uint64_t> fileSizes(Random& random, std::size_t files, std::uint64_t total) {
  std::vector<double> shape(files);
  for (double& size : shape) {
    double pick = random.unit();
    if (pick < 0.01) {
      size = 0;
    } else if (pick < 0.012) {
      size = random.logUniform(16e6, 100e6);
    } else {
      size = random.logUniform(64, 2e6);
    }
  }
  double scale = static_cast<double>(total) / std::accumulate(shape.begin(), shape.end(), 0.0);
  std::vector<std::uint64_t> sizes(files);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < files; ++i) {
    sizes[i] = static_cast<std::uint64_t>(shape[i] * scale);
    sum += sizes[i];
  }
  *std::max_element(sizes.begin(), sizes.end()) += total - sum;
  return sizes;
}

// Folder 0 is www; each further folder hangs below one of the first eighth of those before it,
// which gives a tree a few levels deep, like a game's.
std::vector<fs::path> folderPaths(Random& random, std::size_t folders) {
  std::vector<fs::path> paths{"www"};
  for (std::size_t i = 1; i < folders; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%03zu", i);
    paths.push_back(paths[random.below((i + 7) / 8)] / name);
  }
  return paths;
}

bool writeRandomFile(const fs::path& path, std::uint64_t size, Random& random) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static std::vector<std::uint64_t> chunk(1 << 17);
  while (size > 0) {
    for (std::uint64_t& word : chunk) word = random.next();
    std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk.size() * 8));
    if (write(fd, chunk.data(), bytes) != static_cast<ssize_t>(bytes)) {
      close(fd);
      return false;
    }
    size -= bytes;
  }
  return close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_patch <folder> <total bytes> <files> <folders>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::uint64_t total = std::strtoull(argv[2], nullptr, 10);
  const std::size_t files = std::strtoull(argv[3], nullptr, 10);
  const std::size_t folders = std::strtoull(argv[4], nullptr, 10);
  if (files < folders || folders == 0) {
    std::fprintf(stderr, "make_patch: every folder needs a file: files >= folders > 0\n");
    return 2;
  }
  Random random{20261216};
  const std::vector<std::uint64_t> sizes = fileSizes(random, files, total);
  const std::vector<fs::path> paths = folderPaths(random, folders);
  for (const fs::path& folder : paths) fs::create_directories(root / folder);
  for (std::size_t i = 0; i < files; ++i) {
    // The first `folders` files give every folder one, so none is left without a file.
    const fs::path& folder = paths[i < folders ? i : random.below(folders)];
    char name[32];
    std::snprintf(name, sizeof name, "f%05zu.bin", i);
    if (!writeRandomFile(root / folder / name, sizes[i], random)) {
      std::perror((root / folder / name).c_str());
      return 1;
    }
  }
  return 0;
}
