#include "common/payload/contents_reader.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

namespace installer {

void ContentsReader::FreeDecoder::operator()(ZSTD_DCtx_s* decoder) const { ZSTD_freeDCtx(decoder); }

ContentsReader::ContentsReader(FileReader read, const PatchTree& tree,
                               ReferenceReader readReference)
    : read_(std::move(read)), tree_(tree), readReference_(std::move(readReference)) {}

ContentsReader::~ContentsReader() = default;
ContentsReader::ContentsReader(ContentsReader&&) noexcept = default;

ContentsReader::Failed ContentsReader::damaged(const char* what) {
  positioned_ = false;
  return Failed(ContentsFailure{true, Error(what)});
}

std::expected<void, ContentsFailure> ContentsReader::start(const FileContents& contents) {
  file_ = contents;
  handedOut_ = 0;
  if (!contents.compressed || contents.size == 0) return {};
  if (positioned_ && decoded_ == contents.offset) return {};
  return seek(contents.offset);
}

std::expected<std::span<const unsigned char>, ContentsFailure> ContentsReader::next() {
  output_.resize(kPieceSize);
  auto size = read(output_);
  if (!size) return std::unexpected(size.error());
  return std::span<const unsigned char>(output_.data(), *size);
}

std::expected<std::size_t, ContentsFailure> ContentsReader::read(std::span<unsigned char> into) {
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(file_.size - handedOut_, into.size()));
  if (size == 0) return 0;
  const std::span<unsigned char> piece = into.first(size);
  if (file_.compressed) {
    if (auto decoded = decode(piece); !decoded) return std::unexpected(decoded.error());
  } else if (auto got = read_(file_.offset + handedOut_, piece); !got) {
    return std::unexpected(ContentsFailure{false, got.error()});
  }
  handedOut_ += size;
  return size;
}

// The frame's stored bytes are checked against its hash before any of them reaches the decoder,
// so that it only ever decodes what the packer wrote.
std::expected<void, ContentsFailure> ContentsReader::beginFrame(std::size_t index) {
  const StreamFrame& frame = tree_.frames()[index];
  BytesHash hash;
  auto checked =
      readInPieces(read_, frame.offset, frame.size, input_,
                   [&](std::uint64_t, auto bytes) { hash.add(bytes.data(), bytes.size()); });
  if (!checked) {
    positioned_ = false;
    return Failed(ContentsFailure{false, checked.error()});
  }
  if (hash.value() != frame.hash) return damaged("a frame differs from its hash");
  frame_ = index;
  frameRead_ = 0;
  inputAt_ = inputSize_ = 0;
  decoded_ = frame.decodedOffset;
  frameEnded_ = frameDone_ = false;
  ZSTD_DCtx_reset(decoder_.get(), ZSTD_reset_session_only);
  fromMemory_ = false;
  if (frame.referenceSize > 0) {
    if (auto used = useReference(index); !used) return used;
  }
  positioned_ = true;
  return {};
}

// The frame's reference, read once for as long as the frame is decoded: a file of the frame read
// out of order decodes it again from its start.
std::expected<void, ContentsFailure> ContentsReader::useReference(std::size_t index) {
  const StreamFrame& frame = tree_.frames()[index];
  if (referenceOf_ != index) {
    referenceOf_.reset();
    if (!readReference_) return damaged("a frame is coded against originals that no one reads");
    auto help = readReference_(index, reference_);
    if (!help) {
      positioned_ = false;
      return std::unexpected(help.error());
    }
    const std::uint64_t size =
        *help == FrameHelp::Reference ? frame.referenceSize : frame.decodedSize;
    if (reference_.size() != size) return damaged("a frame's originals differ from its reference");
    help_ = *help;
    referenceOf_ = index;
  }
  fromMemory_ = help_ == FrameHelp::Decoded;
  // For this frame alone: the decoder forgets it at the frame's end. It fails only in the middle
  // of a frame, which the reset has ended.
  if (!fromMemory_) (void)ZSTD_DCtx_refPrefix(decoder_.get(), reference_.data(), reference_.size());
  return {};
}

// The frame's next bytes, as the game's files hold them already.
std::size_t ContentsReader::copyDecoded(std::span<unsigned char> into) {
  const auto at = static_cast<std::size_t>(decoded_ - tree_.frames()[frame_].decodedOffset);
  std::copy_n(reference_.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
  return into.size();
}

// Starts the frame that holds `decodedOffset` and decodes up to it.
std::expected<void, ContentsFailure> ContentsReader::seek(std::uint64_t decodedOffset) {
  if (!decoder_) {
    decoder_.reset(ZSTD_createDCtx());
    if (!decoder_) return Failed(ContentsFailure{false, Error("out of memory")});
    // A frame that asks for more is damaged: the packer never makes one.
    ZSTD_DCtx_setParameter(decoder_.get(), ZSTD_d_windowLogMax, kWindowLog);
    input_.resize(kPieceSize);
  }
  const std::vector<StreamFrame>& frames = tree_.frames();
  const auto after = std::upper_bound(
      frames.begin(), frames.end(), decodedOffset,
      [](std::uint64_t offset, const StreamFrame& frame) { return offset < frame.decodedOffset; });
  if (after == frames.begin()) return damaged("no frame holds the file");
  if (auto begun = beginFrame(static_cast<std::size_t>(after - frames.begin() - 1)); !begun)
    return begun;
  // The bytes before the file are decoded into the piece that `next` hands out later.
  output_.resize(kPieceSize);
  while (decoded_ < decodedOffset) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(decodedOffset - decoded_, kPieceSize));
    if (auto decoded = decode({output_.data(), size}); !decoded) return decoded;
  }
  return {};
}

// Fills `into` from the stream, going on into the next frame where one ends.
std::expected<void, ContentsFailure> ContentsReader::decode(std::span<unsigned char> into) {
  if (!positioned_) return damaged("the stream was left at a damaged frame");
  for (std::size_t filled = 0; filled < into.size();) {
    if (frameDone_) {
      if (frame_ + 1 == tree_.frames().size()) return damaged("the stream ends early");
      if (auto begun = beginFrame(frame_ + 1); !begun) return begun;
    }
    const StreamFrame& frame = tree_.frames()[frame_];
    const std::uint64_t frameEnd = frame.decodedOffset + frame.decodedSize;
    // Never more than the table says the frame holds.
    const auto room = std::min<std::uint64_t>(into.size() - filled, frameEnd - decoded_);
    const std::span<unsigned char> part = into.subspan(filled, static_cast<std::size_t>(room));
    auto produced = fromMemory_ ? std::expected<std::size_t, ContentsFailure>(copyDecoded(part))
                                : decodeStep(part);
    if (!produced) return std::unexpected(produced.error());
    filled += *produced;
    decoded_ += *produced;
    if (decoded_ < frameEnd && frameEnded_)
      return damaged("a frame decodes to fewer bytes than the table says");
    if (decoded_ == frameEnd) {
      if (auto finished = finishFrame(); !finished) return finished;
    }
  }
  return {};
}

// One call of the decoder with input from the frame; how many bytes it put into `into`.
std::expected<std::size_t, ContentsFailure> ContentsReader::decodeStep(
    std::span<unsigned char> into) {
  if (inputAt_ == inputSize_) {
    auto refilled = refill();
    if (!refilled) return std::unexpected(refilled.error());
    if (!*refilled) return damaged("a frame is cut short");
  }
  ZSTD_outBuffer out{into.data(), into.size(), 0};
  ZSTD_inBuffer in{input_.data(), inputSize_, inputAt_};
  const std::size_t left = ZSTD_decompressStream(decoder_.get(), &out, &in);
  if (ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation) {
    positioned_ = false;
    return Failed(ContentsFailure{false, Error("out of memory")});
  }
  if (ZSTD_isError(left) || (out.pos == 0 && in.pos == inputAt_ && left != 0))
    return damaged("a frame does not decode");
  inputAt_ = in.pos;
  frameEnded_ = left == 0;
  return out.pos;
}

// The frame has given all the bytes that the table says it holds: it must end there, with none
// of its stored bytes left over.
std::expected<void, ContentsFailure> ContentsReader::finishFrame() {
  if (fromMemory_) {
    frameDone_ = true;
    return {};
  }
  unsigned char extra;
  while (!frameEnded_) {
    auto produced = decodeStep({&extra, 1});
    if (!produced) return std::unexpected(produced.error());
    if (*produced > 0) return damaged("a frame decodes to more bytes than the table says");
  }
  const StreamFrame& frame = tree_.frames()[frame_];
  if (inputAt_ != inputSize_ || frameRead_ != frame.size)
    return damaged("a frame is followed by bytes that belong to none");
  frameDone_ = true;
  return {};
}

// The next piece of the frame's stored bytes; false when there is none left.
std::expected<bool, ContentsFailure> ContentsReader::refill() {
  const StreamFrame& frame = tree_.frames()[frame_];
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(frame.size - frameRead_, input_.size()));
  if (size == 0) return false;
  if (auto got = read_(frame.offset + frameRead_, {input_.data(), size}); !got) {
    positioned_ = false;
    return std::unexpected(ContentsFailure{false, got.error()});
  }
  frameRead_ += size;
  inputAt_ = 0;
  inputSize_ = size;
  return true;
}

}  // namespace installer
