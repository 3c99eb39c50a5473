#include "pack/compression.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/payload/format.h"
#include "common/platform/platform.h"
#include "pack/on_threads.h"
#include "pack/source_file.h"

namespace installer::packing {
namespace {

// The trial compresses samples of a file at a fast level, each on its own: four of 32 KB, spread
// evenly from the file's first byte to its last (or the whole file, when it is no larger), so that
// a large file costs as little as a small one to try, a read of some per cent of a copy's. On the
// bench's translation patch they sort every file as sixteen samples do, and store none, as trying
// each file whole at level 9 did; smaller samples would spend on their own Huffman tables much of
// the per cent that pictures shrink by.
constexpr std::uint64_t kSampleSize = 32 << 10;
constexpr std::uint64_t kSamples = 4;
constexpr int kTrialLevel = 1;
// A smaller file goes into the stream untried: alone it would not show whether it compresses, and
// among its neighbours it costs little either way.
constexpr std::uint64_t kTriedFrom = 4096;
// A file is stored as it is when the trial takes less than this share of it away: what the
// release level gains on it then is not worth decoding it on every install. Sounds, videos and
// encrypted files lose nothing and are stored; pictures saved by image editors (zlib streams)
// lose from half a per cent to a few, mostly their uncompressed metadata, and are compressed.
constexpr std::uint64_t kWorthSavingOneIn = 1024;
// A file that the trial shrinks by less than this share goes in at the light level: on the bench's
// pictures level 19 takes 0.3 % more away than level 9, in 25 times its time on one thread.
constexpr std::uint64_t kFullFromOneIn = 8;

constexpr int kReleaseLevel = 19, kLightLevel = 9, kQuickLevel = 1;
// Level 19's own chain would take 32 MB more per worker, for 1% of the text's size; its own hash
// table 12 MB more, for nothing on the bench's translation text.
constexpr int kReleaseChainLog = 23, kReleaseHashLog = 20;
// Fewer bytes at another level than this go on in the frame before: a frame of its own would
// start with no history, and would keep the workers waiting for its last job.
constexpr std::uint64_t kShortestRun = 1 << 20;

// zstd's workers take the stream in jobs of this size, each looking back at the job before it
// over an eighth of the window (4 MB), which is as far as level 19's binary tree reaches with
// kReleaseChainLog: on the bench's translation text that costs 0.1 % against one thread, where
// independent frames of 32 MB cost 1.3 %. Smaller jobs would keep more workers busy on a small
// patch, but a job is at least as long as the history it starts with.
constexpr int kJobSize = 4 << 20;
constexpr int kOverlapLog = 6;
// Each takes about 50 MB at the release level: its match tables and its job's bytes in and out.
constexpr unsigned kMostWorkers = 8;
constexpr unsigned kMostFramesAtOnce = 4;

std::unexpected<Error> zstdFailure(std::size_t code) {
  if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation)
    return fail("out of memory while compressing");
  return fail(std::string("compressing: ") + ZSTD_getErrorName(code));
}

Result<> checked(std::size_t code) {
  if (ZSTD_isError(code)) return zstdFailure(code);
  return {};
}

// The bytes a trial compressed, and what they came to.
struct Trial {
  std::uint64_t tried = 0, compressed = 0;
};

Result<Trial> trialOf(const Walk& walk, const Node& node) {
  auto file = SourceFile::open(walk, node);
  if (!file) return std::unexpected(file.error());
  struct FreeContext {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  };
  std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
  if (!context) return fail("out of memory while compressing");
  const bool whole = node.size <= kSamples * kSampleSize;
  const std::uint64_t samples = whole ? 1 : kSamples;
  std::vector<unsigned char> in(whole ? node.size : kSampleSize);
  std::vector<unsigned char> out(ZSTD_compressBound(in.size()));
  Trial trial;
  for (std::uint64_t i = 0; i < samples; ++i) {
    const std::uint64_t offset = whole ? 0 : (node.size - kSampleSize) * i / (kSamples - 1);
    if (auto read = file->sample(offset, in); !read) return std::unexpected(read.error());
    const std::size_t size =
        ZSTD_compressCCtx(context.get(), out.data(), out.size(), in.data(), in.size(), kTrialLevel);
    if (ZSTD_isError(size)) return zstdFailure(size);
    trial.tried += in.size();
    trial.compressed += size;
  }
  return trial;
}

Packing packingAfter(const Trial& trial) {
  const std::uint64_t saved =
      trial.compressed < trial.tried ? trial.tried - trial.compressed : std::uint64_t{0};
  if (saved < trial.tried / kWorthSavingOneIn) return Packing::Stored;
  if (saved < trial.tried / kFullFromOneIn) return Packing::Light;
  return Packing::Full;
}

int levelOf(Packing packing, Effort effort) {
  if (effort == Effort::Quick) return kQuickLevel;
  return packing == Packing::Light ? kLightLevel : kReleaseLevel;
}

// What a frame is made of: files at one level, coded against their originals or not.
struct FrameKind {
  int level;
  bool againstOriginals;
  bool operator==(const FrameKind&) const = default;
};

// Frames coded against originals cut where either their files or their originals would pass
// kMostReference; the others as they are.
std::vector<FramePlan> boundedByReference(std::vector<FramePlan> frames, const Walk& walk,
                                          const std::vector<std::uint64_t>& originalSizes) {
  std::vector<FramePlan> bounded;
  for (FramePlan& frame : frames) {
    if (frame.referenceSize == 0) {
      bounded.push_back(std::move(frame));
      continue;
    }
    std::uint64_t filled = 0;
    for (std::size_t i = 0; i < frame.files.size(); ++i) {
      const std::size_t file = frame.files[i];
      const std::uint64_t size = walk.nodes[file].size;
      const std::uint64_t original = frame.againstOriginal[i] ? originalSizes[file] : 0;
      if (i == 0 || size > kMostReference - filled ||
          original > kMostReference - bounded.back().referenceSize) {
        bounded.push_back({frame.level, {}, {}, 0});
        filled = 0;
      }
      FramePlan& into = bounded.back();
      into.files.push_back(file);
      into.againstOriginal.push_back(frame.againstOriginal[i]);
      into.referenceSize += original;
      filled += size;
    }
  }
  return bounded;
}

}  // namespace

Result<std::vector<Packing>> packingOf(const Walk& walk, const std::vector<std::size_t>& files,
                                       unsigned threads) {
  std::vector<Packing> packings(files.size(), Packing::Full);
  auto tried = onThreads(files.size(), threads, [&](std::size_t i) -> Result<> {
    const Node& node = walk.nodes[files[i]];
    if (node.size == 0) packings[i] = Packing::Stored;
    if (node.size < kTriedFrom) return {};
    auto trial = trialOf(walk, node);
    if (!trial) return std::unexpected(trial.error());
    packings[i] = packingAfter(*trial);
    return {};
  });
  if (!tried) return std::unexpected(tried.error());
  return packings;
}

std::vector<FramePlan> planFrames(const Walk& walk, const std::vector<std::size_t>& files,
                                  const std::vector<Packing>& packings, Effort effort,
                                  const std::vector<std::uint64_t>& originalSizes) {
  auto kindOf = [&](std::size_t i) {
    const std::size_t file = files[i];
    const std::uint64_t original = file < originalSizes.size() ? originalSizes[file] : 0;
    return FrameKind{levelOf(packings[i], effort), packings[i] == Packing::Full && original > 0 &&
                                                       original <= kMostReference &&
                                                       walk.nodes[file].size <= kMostReference};
  };
  std::vector<FramePlan> frames;
  std::vector<FrameKind> kinds;
  for (std::size_t start = 0, end; start < files.size(); start = end) {
    const FrameKind kind = kindOf(start);
    std::uint64_t size = 0;
    for (end = start; end < files.size() && kindOf(end) == kind; ++end)
      size += walk.nodes[files[end]].size;
    if (frames.empty() || (kind != kinds.back() && size >= kShortestRun)) {
      frames.push_back({kind.level, {}, {}, 0});
      kinds.push_back(kind);
    }
    FramePlan& frame = frames.back();
    // Files that go on in a frame of another kind are coded as it codes its own.
    const bool against = kind.againstOriginals && kinds.back().againstOriginals;
    for (std::size_t i = start; i < end; ++i) {
      frame.files.push_back(files[i]);
      frame.againstOriginal.push_back(against);
      if (against) frame.referenceSize += originalSizes[files[i]];
    }
  }
  return boundedByReference(std::move(frames), walk, originalSizes);
}

Result<std::vector<unsigned char>> compressAgainst(std::span<const unsigned char> bytes,
                                                   std::span<const unsigned char> reference,
                                                   int level) {
  struct FreeContext {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
  };
  std::unique_ptr<ZSTD_CCtx, FreeContext> context(ZSTD_createCCtx());
  if (!context) return fail("out of memory while compressing");
  // As the stream's other frames, but for the workers and the match tables: level 19's own reach
  // back over the whole reference (the smaller ones cost 5 % on the bench's data files), and a
  // window no larger than the frame and its reference, which zstd finds from their sizes.
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_checksumFlag, 0},
      {ZSTD_c_windowLog, kWindowLog},
  };
  for (const auto& [parameter, value] : parameters) {
    if (auto set = checked(ZSTD_CCtx_setParameter(context.get(), parameter, value)); !set)
      return std::unexpected(set.error());
  }
  if (auto referred =
          checked(ZSTD_CCtx_refPrefix(context.get(), reference.data(), reference.size()));
      !referred)
    return std::unexpected(referred.error());
  std::vector<unsigned char> out(ZSTD_compressBound(bytes.size()));
  const std::size_t size =
      ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) return zstdFailure(size);
  out.resize(size);
  return out;
}

void FrameCompressor::FreeContext::operator()(ZSTD_CCtx_s* context) const {
  ZSTD_freeCCtx(context);
}

FrameCompressor::FrameCompressor(Context context)
    : context_(std::move(context)), out_(ZSTD_CStreamOutSize()) {}
FrameCompressor::~FrameCompressor() = default;
FrameCompressor::FrameCompressor(FrameCompressor&&) noexcept = default;

Result<FrameCompressor> FrameCompressor::create(unsigned workers) {
  Context context(ZSTD_createCCtx());
  if (!context) return fail("out of memory while compressing");
  // Kept through every frame's reset of the other parameters, with the workers' threads.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers,
                                          static_cast<int>(std::max(1u, workers)))))
    return fail("compressing: this zstd was built without its worker threads");
  return FrameCompressor(std::move(context));
}

Result<> FrameCompressor::begin(int level, std::uint64_t size) {
  ZSTD_CCtx* context = context_.get();
  if (auto reset = checked(ZSTD_CCtx_reset(context, ZSTD_reset_session_only)); !reset) return reset;
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, level},
      // The installer checks each frame's bytes and each file's itself.
      {ZSTD_c_checksumFlag, 0},
      // The installer keeps no larger window; a frame smaller than it gets a window no larger
      // than the frame, as its size is known in advance (and recorded in it).
      {ZSTD_c_windowLog, kWindowLog},
      // 0: the level's own.
      {ZSTD_c_chainLog, level == kReleaseLevel ? kReleaseChainLog : 0},
      {ZSTD_c_hashLog, level == kReleaseLevel ? kReleaseHashLog : 0},
      {ZSTD_c_jobSize, kJobSize},
      {ZSTD_c_overlapLog, kOverlapLog},
  };
  for (const auto& [parameter, value] : parameters) {
    if (auto set = checked(ZSTD_CCtx_setParameter(context, parameter, value)); !set) return set;
  }
  return checked(ZSTD_CCtx_setPledgedSrcSize(context, size));
}

Result<> FrameCompressor::add(std::span<const unsigned char> bytes, const CompressedOutput& out) {
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  while (input.pos < input.size) {
    ZSTD_outBuffer output{out_.data(), out_.size(), 0};
    // Waits for a worker when every one is busy and zstd's buffers are full.
    auto step = checked(ZSTD_compressStream2(context_.get(), &output, &input, ZSTD_e_continue));
    if (step && output.pos > 0) step = out({out_.data(), output.pos});
    if (!step) return step;
  }
  return {};
}

Result<> FrameCompressor::end(const CompressedOutput& out) {
  ZSTD_inBuffer none{nullptr, 0, 0};
  for (;;) {
    ZSTD_outBuffer output{out_.data(), out_.size(), 0};
    const std::size_t left = ZSTD_compressStream2(context_.get(), &output, &none, ZSTD_e_end);
    if (ZSTD_isError(left)) return zstdFailure(left);
    if (output.pos > 0) {
      if (auto written = out({out_.data(), output.pos}); !written) return written;
    }
    if (left == 0) return {};
  }
}

unsigned framesAgainstOriginalsAtOnce() {
  return std::min(platform::usableProcessors(), kMostFramesAtOnce);
}

unsigned compressionWorkers() { return std::min(platform::usableProcessors(), kMostWorkers); }

}  // namespace installer::packing
