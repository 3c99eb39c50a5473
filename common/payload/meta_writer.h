#pragma once

// What follows an installer's contents (format.h), written the same way by the packing
// tool and by an installer that writes its restore installer: the table, the frames, the names,
// the restore resources and the trailer, whose checksum covers them and the image before the
// contents.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/payload/file_digest.h"
#include "common/payload/format.h"

namespace installer {

// Takes the file's bytes in order.
using ByteSink = std::function<Result<>(std::span<const unsigned char>)>;

// Where the contents start after a stub of `stubSize` bytes.
std::uint64_t contentsOffsetAfter(std::uint64_t stubSize);

struct PayloadMeta {
  std::uint64_t contentsOffset = 0, contentsSize = 0;
  std::vector<PackedEntry> table;
  std::vector<PackedFrame> frames;
  std::string names;  // the entries' names, then the patch's own
  std::uint32_t patchNameSize = 0;
  bool writesRestore = false;
  std::uint64_t restores = 0;  // a restore installer's: the checksum of the one it undoes
  std::uint64_t identity = 0;
  // The restore installer's resource section, but its last zeros, and where it goes in the image
  // and how far it reaches there.
  std::uint64_t restoreResourcesAt = 0;
  std::uint32_t restoreResourcesSpan = 0;
  std::vector<unsigned char> restoreResources;
};

// Writes the zeros after the contents, the table, the frames, the names, the restore resources,
// the zeros up to the trailer and the trailer, with the checksum of `digest`, which has taken the
// image before the contents already.
Result<> writeMeta(const PayloadMeta& meta, FileDigest& digest, const ByteSink& sink);

}  // namespace installer
