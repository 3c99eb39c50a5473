#pragma once

// The packer's use of zstd: which files are worth compressing, and the frames of the stream that
// holds them, made on every core.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"
#include "pack/walk.h"

namespace installer::packing {

// How hard the packer compresses: `Release` makes the smallest installer in a time a team accepts
// for a release (zstd's level 19); `Quick` a larger one in about the time of a copy, for trying a
// patch out (level 1, and no file tried first).
enum class Effort { Release, Quick };

// The stream is cut into frames of this many bytes (the last may hold fewer), each compressed and
// decoded on its own, and looking back over all of itself (kWindowLog): small enough for every
// core to get a share of a patch's data, large enough that starting each with nothing to look
// back on costs little. Measured on 45 MB of a game's JSON at level 19: 5.50 MB in frames of 4 MB,
// 5.03 MB in frames of 8 MB (with 8 MB windows), 4.51 MB in frames of 16 MB, 4.18 MB in frames of
// 32 MB, 3.69 MB in one frame with a 64 MB window. The size depends on nothing else, so that any
// machine makes the same bytes.
inline constexpr std::size_t kFrameSize = 32 << 20;

// For each of `files` (indices into the walk's nodes): whether it goes into the compressed stream.
// An empty file does not; a small one does; a larger one does when compressing it on its own at a
// trial level saves enough to be worth decoding at install time, which data that is compressed
// already (sounds, videos) does not: those are stored as they are. At the quick effort every file
// but an empty one goes into the stream untried. Fails as "<quoted path>: <reason>".
Result<std::vector<bool>> worthCompressing(const Walk& walk, const std::vector<std::size_t>& files,
                                           Effort effort);

struct CompressedFrame {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

// Each chunk of the stream compressed into one frame, all chunks side by side.
Result<std::vector<CompressedFrame>> compressFrames(
    std::span<const std::vector<unsigned char>> chunks, Effort effort);

// How many threads the packer runs, and so how many frames it compresses at once: one per core.
unsigned coresToUse();

}  // namespace installer::packing
