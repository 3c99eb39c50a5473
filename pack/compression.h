#pragma once

// The packer's use of zstd: how each file goes into the installer, the frames of the stream that
// holds the compressed ones, and their compression by zstd's workers on every processor.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"
#include "pack/walk.h"

struct ZSTD_CCtx_s;

namespace installer::packing {

// How hard the packer compresses: `Release` makes the smallest installer in a time a team accepts
// for a release (zstd's level 19); `Quick` a larger one in about the time of a copy, for trying a
// patch out (level 1).
enum class Effort { Release, Quick };

// How a file goes into the installer, as a trial of it shows.
enum class Packing {
  Stored,  // as it is: compressing it takes almost nothing away (sounds, videos, archives)
  Light,   // into the stream at a light level: it shrinks by little (pictures), and the release
           // level would spend many times the time on it for a few tenths of a per cent more
  Full,    // into the stream at the effort's level
};

// For each of `files` (indices into the walk's nodes): how it goes in. An empty file is stored, a
// small one goes in whole untried; a larger one is tried on samples spread over it, so that the
// trial reads at most 128 KB of a file whatever its size. Runs on `threads` threads.
// Fails as "<quoted path>: <reason>".
Result<std::vector<Packing>> packingOf(const Walk& walk, const std::vector<std::size_t>& files,
                                       unsigned threads);

// A frame of the stream: files, one after another, compressed at one level, and maybe against a
// reference: the originals of some of them, one after another.
struct FramePlan {
  int level = 0;
  std::vector<std::size_t> files;     // indices into the walk's nodes
  std::vector<bool> againstOriginal;  // for each of `files`: its original is in the reference
  std::uint64_t referenceSize = 0;    // 0: none
};

// The stream's frames, for `files` in the stream's order, of `packings` (none Stored): a new frame
// starts where the level changes, or where files start or stop being coded against their
// originals, unless the files of the new kind are too few to be worth a frame of their own (less
// than a megabyte up to the next change), which then go on in the frame before, as it codes
// them. A file is coded against its original where it goes in at the effort's full level, and
// both are no larger than kMostReference; `originalSizes` holds the original's size for each of
// the walk's nodes (0 or none: the game lacks it). Frames coded against originals hold at most
// kMostReference bytes of files and as many of originals. The plan depends on the files alone,
// so that every machine makes the same frames.
std::vector<FramePlan> planFrames(const Walk& walk, const std::vector<std::size_t>& files,
                                  const std::vector<Packing>& packings, Effort effort,
                                  const std::vector<std::uint64_t>& originalSizes = {});

// `bytes` compressed into one frame at `level` against `reference`, on the caller's thread: zstd's
// workers would take the reference for their first job alone. About 100 MB at the release level,
// the bytes and the reference included.
Result<std::vector<unsigned char>> compressAgainst(std::span<const unsigned char> bytes,
                                                   std::span<const unsigned char> reference,
                                                   int level);

// Where compressed bytes go as they come out.
using CompressedOutput = std::function<Result<>(std::span<const unsigned char>)>;

// Compresses frames one after another with zstd's worker threads. A frame is one stream that
// looks back over its whole window however many workers share it: they compress it in jobs of a
// fixed size, each starting with the bytes before it as history, so that its bytes are the same
// for any number of workers.
class FrameCompressor {
 public:
  // Fails when the memory for it is lacking, or zstd was built without its workers.
  static Result<FrameCompressor> create(unsigned workers);
  ~FrameCompressor();
  FrameCompressor(FrameCompressor&&) noexcept;

  // Starts a frame of exactly `size` bytes at `level`.
  Result<> begin(int level, std::uint64_t size);
  // The frame's next bytes; compressed ones go to `out` as zstd hands them out.
  Result<> add(std::span<const unsigned char> bytes, const CompressedOutput& out);
  // Ends the frame: the rest of it goes to `out`.
  Result<> end(const CompressedOutput& out);

 private:
  struct FreeContext {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  using Context = std::unique_ptr<ZSTD_CCtx_s, FreeContext>;
  explicit FrameCompressor(Context context);

  Context context_;
  std::vector<unsigned char> out_;
};

// How many frames are compressed against their references at once: each takes its compressor,
// its files and its reference, some 100 MB at the release level.
unsigned framesAgainstOriginalsAtOnce();

// How many of zstd's workers compress the stream: one per processor the process may use, and no
// more than 8, each taking about 50 MB at the release level, so that the tool's memory stays under
// 512 MB on any machine.
unsigned compressionWorkers();

}  // namespace installer::packing
