#pragma once

// The packer's use of zstd: which files are worth compressing, and the frames of the stream that
// holds them, made on every core.

#include <cstdint>
#include <span>
#include <vector>

#include "error.h"
#include "tree/walk.h"

namespace installer::packing {

// How hard the packer compresses: `Release` makes the smallest installer in a time a team accepts
// for a release; `Quick` a larger one in about the time of a copy, for trying a patch out.
enum class Effort { Release, Quick };

// The stream is cut into frames of this many bytes (the last may hold fewer), each decoded on its
// own: small enough for every core to get a share of a patch's data, and no larger than the
// window the release level looks back over, so that cutting costs little and no frame needs a
// window larger than the installer keeps (kWindowLog).
inline constexpr std::size_t kFrameSize = 8 << 20;

// For each of `files` (indices into the walk's nodes): whether it goes into the compressed stream.
// An empty file does not; a small one does; a larger one does when compressing it on its own at a
// fast level saves enough to be worth decoding at install time. Pictures, sounds and other data
// that is compressed already do not, and are stored as they are. Fails as "<quoted path>:
// <reason>".
Result<std::vector<bool>> worthCompressing(const Walk& walk, const std::vector<std::size_t>& files);

// Each chunk of the stream compressed into one frame, all chunks side by side.
Result<std::vector<std::vector<unsigned char>>> compressFrames(
    std::span<const std::vector<unsigned char>> chunks, Effort effort);

// How many frames the packer compresses at once: one per core.
unsigned framesAtOnce();

}  // namespace installer::packing
