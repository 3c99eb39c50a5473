/*
 * Records, for each patch file, the state of the game file it will be installed over on the team's
 * copy of the game: missing, or its hash, path and size. choicesFor puts these together with the
 * patch's identity into the installer's choices. readOriginal later rereads a recorded original
 * and checks that it still matches. Hashing goes through readInPieces and BytesHash, the same
 * calls the installer uses.
 */
#include "pack/game_record.h"

#include "common/installed_name.h"
#include "common/payload/bytes_hash.h"
#include "common/payload/tree.h"
#include "common/platform/platform.h"
#include "pack/path_text.h"

namespace installer::packing {
namespace {

// The team's copy of a game file, read through the installer's own calls, as the installer reads
// the player's.
struct Hashed {
  std::uint64_t hash, size;
};

Result<Hashed> hashOf(const fs::path& file) {
  const std::string name = utf8(file);
  auto input = platform::openForReading(name, name);
  if (!input) return std::unexpected(input.error());
  const FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    return platform::readAt(*input, offset, into, name);
  };
  // One buffer of kPieceSize is reused for every piece, so memory stays fixed however large the
  // file is.
  std::vector<unsigned char> piece(kPieceSize);
  BytesHash hash;
  auto done = readInPieces(read, 0, input->size, piece,
                           [&](std::uint64_t, std::span<const unsigned char> part) {
                             hash.add(part.data(), part.size());
                           });
  // Closed before the read's result is checked, so a failed read still releases the file.
  platform::closeInput(*input);
  if (!done) return std::unexpected(done.error());
  return Hashed{hash.value(), input->size};
}

// The game's file that `node` is installed over, as the installer names it; none for a name
// that does not install, which the walk has named already.
std::optional<fs::path> gameFileOf(const Walk& walk, const Node& node, const fs::path& game) {
  // Cutting the leading "patch" leaves "" for the root or "/www" for a tree path "patch/www".
  const std::string folder = walk.treePath(node.folder).substr(std::string_view("patch").size());
  auto installed = installedName(node.name, "." + folder + "/", platform::kPathStyle);
  if (!installed) return std::nullopt;
  fs::path file = game;
  // substr(1) drops the leading slash so the folder goes below the game folder; the root adds
  // nothing.
  if (!folder.empty()) file /= pathOf(folder.substr(1));
  return file / pathOf(*installed);
}

Result<Original> originalAt(const fs::path& file) {
  const platform::PathStatus status = platform::pathStatus(utf8(file));
  // A missing game file is recorded as kOriginalMissing with no path and size 0, not as an error.
  if (status.kind == platform::EntryKind::Missing) return Original{kOriginalMissing, 0, {}, 0};
  // Any other failure to look at the path stops the recording, naming the path.
  if (!status.reason.empty()) return fileError(file, status.reason);
  if (status.kind != platform::EntryKind::File) return fileError(file, "not a file");
  auto hashed = hashOf(file);
  if (!hashed) return std::unexpected(hashed.error());
  return Original{kOriginalHash, hashed->hash, file, hashed->size};
}

}  // namespace

Result<std::vector<Original>> recordOriginals(const Walk& walk, const fs::path& game) {
  if (platform::pathKind(utf8(game)) != platform::PathKind::Directory)
    return fileError(game, "not a folder");
  // One entry per node, so folders and names that do not install keep a default Original.
  std::vector<Original> originals(walk.nodes.size());
  for (std::size_t i = 0; i < walk.nodes.size(); ++i) {
    const Node& node = walk.nodes[i];
    if (node.isDir) continue;
    const std::optional<fs::path> file = gameFileOf(walk, node, game);
    if (!file) continue;
    auto original = originalAt(*file);
    // The first failing file ends the whole recording; no partial list is returned.
    if (!original) return std::unexpected(original.error());
    originals[i] = *original;
  }
  return originals;
}

Result<> readOriginal(const Original& original, std::span<unsigned char> into) {
  const std::string name = utf8(original.file);
  auto input = platform::openForReading(name, name);
  if (!input) return std::unexpected(input.error());
  auto read = platform::readAt(*input, 0, into, name);
  // `into` must be exactly the recorded size, so a file that grew, shrank or now hashes
  // differently fails as changed.
  const bool whole = input->size == into.size();
  platform::closeInput(*input);
  if (!read) return std::unexpected(read.error());
  if (!whole || hashBytes(into.data(), into.size()) != original.hash)
    return fileError(original.file, "changed while it was being packed");
  return {};
}

std::uint64_t patchIdentity(const Identity& identity, const fs::path& output) {
  // No text of either holds a NUL.
  const std::string text =
      identity.team.value_or("") + '\0' + identity.name.value_or(installerName(output));
  return hashBytes(text.data(), text.size());
}

Result<InstallerChoices> choicesFor(bool undo, const Identity& identity, const fs::path& output,
                                    const fs::path& game, const Walk& walk) {
  InstallerChoices choices;
  choices.undo = undo;
  // patchName is set only for undo, and identity only where the installer undoes or checks
  // originals.
  if (undo) choices.patchName = installerName(output);
  if (undo || !game.empty()) choices.identity = patchIdentity(identity, output);
  // Without a game folder, no originals are recorded.
  if (game.empty()) return choices;
  auto originals = recordOriginals(walk, game);
  if (!originals) return std::unexpected(originals.error());
  choices.originals = std::move(*originals);
  return choices;
}

}  // namespace installer::packing
