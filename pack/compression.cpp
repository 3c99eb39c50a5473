#include "pack/compression.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "common/payload/format.h"
#include "pack/source_file.h"

namespace installer::packing {
namespace {

// A file is stored as it is when the trial level takes less than this share of it away: what the
// release level gains on it then is not worth decoding it on every install. Pictures saved by
// image editors (zlib streams) lose from nothing to about 1% at the trial level and up to 3% at
// the release level: those that lose something are compressed. Sounds, videos and encrypted
// files lose nothing and are stored.
constexpr std::uint64_t kWorthSavingOneIn = 1024;
constexpr int kTrialLevel = 9;
// A smaller file goes into the stream untried: alone it would not show whether it compresses, and
// among its neighbours it costs little either way.
constexpr std::uint64_t kTriedFrom = 4096;

constexpr int kReleaseLevel = 19, kQuickLevel = 1;
// Level 19's own chain would take 32 MB more per core, for 1% of the text's size.
constexpr int kReleaseChainLog = 23;

int levelOf(Effort effort) { return effort == Effort::Release ? kReleaseLevel : kQuickLevel; }

struct FreeContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using Context = std::unique_ptr<ZSTD_CCtx, FreeContext>;

Context contextAt(int level, std::uint64_t size) {
  Context context(ZSTD_createCCtx());
  if (!context) return context;
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  // The installer checks each frame's bytes and each file's itself.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 0);
  // The installer keeps no larger window; a frame smaller than it gets a window no larger than
  // the frame, as its size is known in advance (and recorded in it).
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, kWindowLog);
  if (level == kReleaseLevel)
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_chainLog, kReleaseChainLog);
  ZSTD_CCtx_setPledgedSrcSize(context.get(), size);
  return context;
}

// Runs `task(i)` for every i below `count`, on one thread per core; the first failure is kept.
template <class Task>
Result<> onEveryCore(std::size_t count, Task task) {
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<Error>> failures(count);
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      if (auto done = task(i); !done) failures[i] = done.error();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < std::min<std::size_t>(coresToUse(), count); ++t)
    threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  for (auto& failure : failures) {
    if (failure) return std::unexpected(*failure);
  }
  return {};
}

std::unexpected<Error> outOfMemory() { return fail("out of memory while compressing"); }

// The size of the file compressed on its own at the trial level.
Result<std::uint64_t> trialSize(const Walk& walk, const Node& node) {
  auto file = SourceFile::open(walk, node);
  if (!file) return std::unexpected(file.error());
  Context context = contextAt(kTrialLevel, node.size);
  if (!context) return outOfMemory();
  std::vector<unsigned char> in(ZSTD_CStreamInSize()), out(ZSTD_CStreamOutSize());
  std::uint64_t compressed = 0;
  for (;;) {
    auto got = file->read(in);
    if (!got) return std::unexpected(got.error());
    const bool last = file->left() == 0;
    ZSTD_inBuffer input{in.data(), *got, 0};
    std::size_t left;
    do {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      left =
          ZSTD_compressStream2(context.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) return fail(ZSTD_getErrorName(left));
      compressed += output.pos;
    } while (last ? left != 0 : input.pos < input.size);
    if (last) return compressed;
  }
}

}  // namespace

unsigned coresToUse() { return std::max(1u, std::thread::hardware_concurrency()); }

Result<std::vector<bool>> worthCompressing(const Walk& walk, const std::vector<std::size_t>& files,
                                           Effort effort) {
  std::vector<char> worth(files.size());
  auto tried = onEveryCore(files.size(), [&](std::size_t i) -> Result<> {
    const Node& node = walk.nodes[files[i]];
    if (node.size == 0) return {};
    if (node.size < kTriedFrom || effort == Effort::Quick) {
      worth[i] = true;
      return {};
    }
    auto size = trialSize(walk, node);
    if (!size) return std::unexpected(size.error());
    worth[i] = *size <= node.size - node.size / kWorthSavingOneIn;
    return {};
  });
  if (!tried) return std::unexpected(tried.error());
  return std::vector<bool>(worth.begin(), worth.end());
}

Result<std::vector<CompressedFrame>> compressFrames(
    std::span<const std::vector<unsigned char>> chunks, Effort effort) {
  std::vector<CompressedFrame> frames(chunks.size());
  auto compressed = onEveryCore(chunks.size(), [&](std::size_t i) -> Result<> {
    const std::vector<unsigned char>& chunk = chunks[i];
    Context context = contextAt(levelOf(effort), chunk.size());
    if (!context) return outOfMemory();
    // Left unwritten, the room that the frame does not take costs no memory.
    const std::size_t room = ZSTD_compressBound(chunk.size());
    frames[i].bytes = std::make_unique_for_overwrite<unsigned char[]>(room);
    const std::size_t size =
        ZSTD_compress2(context.get(), frames[i].bytes.get(), room, chunk.data(), chunk.size());
    if (ZSTD_isError(size)) return fail(ZSTD_getErrorName(size));
    frames[i].size = size;
    return {};
  });
  if (!compressed) return std::unexpected(compressed.error());
  return frames;
}

}  // namespace installer::packing
