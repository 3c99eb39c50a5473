#pragma once

// Reading the files' contents out of the installer's file, a piece at a time: stored files as
// they lie, compressed ones decoded from the frames of the stream.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/payload/bytes_hash.h"
#include "common/payload/tree.h"

struct ZSTD_DCtx_s;

namespace installer {

// The installer's file could not be read, or what it holds is damaged: a frame that does not
// decode, or decodes to other bytes or another size than the table says.
struct ContentsFailure {
  bool damaged;
  Error error;
};

// What a frame coded against originals is decoded with: the reference it is coded against, or,
// where the game holds the frame's files as the patch has them already, those bytes themselves.
enum class FrameHelp { Reference, Decoded };

// Puts into `into` what frame `frame` of the tree is decoded with: the reference, the originals of
// the files PatchTree::referencedIn names, each as the edition has it; or the frame's decoded
// bytes.
using ReferenceReader = std::function<std::expected<FrameHelp, ContentsFailure>(
    std::size_t frame, std::vector<unsigned char>& into)>;

// Files read in the order of the stream, as the installer writes them, decode it once from front
// to back; any other file starts its frame anew and decodes up to the file. Each frame's stored
// bytes are checked against its hash before they are decoded, and the frame must decode to exactly
// the bytes the table says it holds. A frame coded against a reference gets it from
// `readReference`, once for as long as its files are read. Memory: two pieces, the decoder's
// window, at most 32 MB (kWindowLog), and a frame's reference, at most 8 MB (kMostReference),
// whatever the size of a file or a frame.
class ContentsReader {
 public:
  ContentsReader(FileReader read, const PatchTree& tree, ReferenceReader readReference = {});
  ~ContentsReader();
  ContentsReader(ContentsReader&&) noexcept;

  // From here `next` hands out the bytes of `contents`.
  [[nodiscard]] std::expected<void, ContentsFailure> start(const FileContents& contents);

  // The file's next bytes, at most kPieceSize of them; none once they have all been handed out.
  // They stay valid until the next call.
  [[nodiscard]] std::expected<std::span<const unsigned char>, ContentsFailure> next();

  // Puts the file's next bytes into `into`, as many as it holds or the file has left, and says
  // how many: 0 once they have all been handed out.
  [[nodiscard]] std::expected<std::size_t, ContentsFailure> read(std::span<unsigned char> into);

  // The tree whose files it reads.
  const PatchTree& tree() const { return tree_; }

 private:
  using Failed = std::unexpected<ContentsFailure>;
  std::expected<void, ContentsFailure> seek(std::uint64_t decodedOffset);
  std::expected<void, ContentsFailure> decode(std::span<unsigned char> into);
  std::expected<std::size_t, ContentsFailure> decodeStep(std::span<unsigned char> into);
  std::expected<void, ContentsFailure> finishFrame();
  std::expected<bool, ContentsFailure> refill();
  std::expected<void, ContentsFailure> beginFrame(std::size_t index);
  std::expected<void, ContentsFailure> useReference(std::size_t index);
  std::size_t copyDecoded(std::span<unsigned char> into);
  Failed damaged(const char* what);

  FileReader read_;
  const PatchTree& tree_;
  ReferenceReader readReference_;
  std::vector<unsigned char> reference_;    // or the decoded bytes of the frame
  std::optional<std::size_t> referenceOf_;  // the frame whose reference `reference_` holds
  FrameHelp help_ = FrameHelp::Reference;
  bool fromMemory_ = false;  // the frame's bytes come from `reference_`, not the decoder
  FileContents file_;
  std::uint64_t handedOut_ = 0;

  struct FreeDecoder {
    void operator()(ZSTD_DCtx_s* decoder) const;
  };
  std::unique_ptr<ZSTD_DCtx_s, FreeDecoder> decoder_;
  std::vector<unsigned char> input_, output_;
  std::size_t inputAt_ = 0, inputSize_ = 0;  // the part of `input_` not yet decoded
  bool positioned_ = false;                  // the decoder stands at `decoded_`
  std::size_t frame_ = 0;
  std::uint64_t frameRead_ = 0;  // of the frame's stored bytes
  std::uint64_t decoded_ = 0;    // from the start of the stream
  bool frameEnded_ = false;      // the decoder has seen the frame's end
  bool frameDone_ = false;       // and it has been checked
};

}  // namespace installer
