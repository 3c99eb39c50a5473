#pragma once

// What a frame coded against the game's originals decodes with: each original as the game holds
// it before the install, or, where the game holds an earlier version of the patch, as the restore
// installer that version wrote keeps it. Where the game holds the frame's files as this patch has
// them already (the patch is installed), those files stand in for the frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/payload/contents_reader.h"
#include "common/payload/tree.h"

namespace installer {

// `size` bytes at `offset` of `file`, a game file or a restore installer; `file` empty: none.
struct PlacedBytes {
  std::string file;
  std::uint64_t offset = 0, size = 0;
};

// By the index of each file's entry in the patch's table: where its original lies, and where the
// game holds the patch's bytes of it already.
struct FrameSources {
  std::vector<PlacedBytes> originals, installed;
};

// What frame `frame` decodes with, put into `into`: the originals of the files coded against
// theirs, each checked against the edition's hash; else, where one is lacking, the frame's files
// as the game holds them, each checked against the patch's hash. Fails as damaged where the sizes
// do not make the frame's, else as "read <file>: <reason>" or "<file> changed while the installer
// ran".
std::expected<FrameHelp, ContentsFailure> readFrameHelp(const PatchTree& patch,
                                                        const FrameSources& sources,
                                                        std::size_t frame,
                                                        std::vector<unsigned char>& into);

// The first file, by its entry's index, of a frame that cannot be decoded: whose original is not
// here, in a frame whose files the game does not all hold as the patch has them; none when every
// frame can be.
std::optional<std::uint64_t> undecodableFile(const PatchTree& patch, const FrameSources& sources);

}  // namespace installer
