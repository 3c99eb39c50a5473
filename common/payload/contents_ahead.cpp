#include "common/payload/contents_ahead.h"

namespace installer {

ContentsAhead::ContentsAhead(ContentsReader reader) : reader_(std::move(reader)) {}

ContentsAhead::~ContentsAhead() { stop(); }

bool ContentsAhead::isNextInOrder(const FileContents& contents) const {
  if (left_ != 0 || nextInOrder_ == order_.size()) return false;
  const FileContents& next = order_[nextInOrder_];
  return next.offset == contents.offset && next.size == contents.size &&
         next.compressed == contents.compressed;
}

std::expected<void, ContentsFailure> ContentsAhead::start(const FileContents& contents) {
  if (mode_ != Mode::Own) {
    if (holding_) releasePiece();
    if (mode_ == Mode::NotStarted && order_.empty()) order_ = reader_.tree().filesInOrder();
    if (left_ == 0 && contents.size == 0) return {};
    if (isNextInOrder(contents)) {
      if (mode_ == Mode::NotStarted) startThread();
      ++nextInOrder_;
      left_ = contents.size;
      return {};
    }
    stop();
  }
  return reader_.start(contents);
}

// Where no thread can be made (the address space or the threads allowed are used up), the
// program ends as it does when memory runs out, before any file is put in place.
void ContentsAhead::startThread() {
  pieces_.resize(kPiecesAhead);
  for (Piece& piece : pieces_)
    piece.bytes = std::make_unique_for_overwrite<unsigned char[]>(kPieceSize);
  thread_ = std::thread(&ContentsAhead::readAhead, this, nextInOrder_);
  mode_ = Mode::Ahead;
}

std::expected<std::span<const unsigned char>, ContentsFailure> ContentsAhead::next() {
  if (mode_ == Mode::Own) return reader_.next();
  if (holding_) releasePiece();
  if (left_ == 0) return std::span<const unsigned char>();
  std::unique_lock held(lock_);
  filled_.wait(held, [&] { return put_ > taken_ || failure_; });
  if (put_ == taken_) return std::unexpected(*failure_);
  const Piece& piece = pieces_[taken_ % kPiecesAhead];
  holding_ = true;
  left_ -= piece.size;
  return std::span<const unsigned char>(piece.bytes.get(), piece.size);
}

void ContentsAhead::stop() {
  if (mode_ == Mode::Ahead) {
    {
      std::lock_guard held(lock_);
      stopping_ = true;
    }
    freed_.notify_one();
    thread_.join();
    pieces_.clear();
  }
  mode_ = Mode::Own;
  holding_ = false;
  left_ = 0;
}

void ContentsAhead::releasePiece() {
  {
    std::lock_guard held(lock_);
    ++taken_;
  }
  freed_.notify_one();
  holding_ = false;
}

// The thread: each file from `from` on, piece by piece, as far ahead as the ring allows.
void ContentsAhead::readAhead(std::size_t from) {
  for (std::size_t file = from; file < order_.size(); ++file) {
    if (auto started = reader_.start(order_[file]); !started) return handOver(started.error());
    for (;;) {
      Piece* piece = freePiece();
      if (!piece) return;
      auto size = reader_.read({piece->bytes.get(), kPieceSize});
      if (!size) return handOver(size.error());
      if (*size == 0) break;
      piece->size = *size;
      handOver(std::nullopt);
    }
  }
}

// The next piece of the ring once the caller has given it back; none once stop asks the thread
// to end.
ContentsAhead::Piece* ContentsAhead::freePiece() {
  std::unique_lock held(lock_);
  freed_.wait(held, [&] { return stopping_ || put_ - taken_ < kPiecesAhead; });
  return stopping_ ? nullptr : &pieces_[put_ % kPiecesAhead];
}

// The piece just filled, or the failure met instead.
void ContentsAhead::handOver(std::optional<ContentsFailure> failure) {
  {
    std::lock_guard held(lock_);
    if (failure) {
      failure_ = std::move(failure);
    } else {
      ++put_;
    }
  }
  filled_.notify_one();
}

}  // namespace installer
