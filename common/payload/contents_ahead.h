#pragma once

// The files' contents as ContentsReader hands them out, read and decoded on a thread of its own a
// few pieces ahead of the caller, who writes them: reading and decoding take one core and the
// writing another. Files asked for in the install's order (PatchTree::filesInOrder) come from that
// thread; once another one is asked for, the thread ends and every file is read on the caller's
// thread, as ContentsReader reads it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/payload/contents_reader.h"
#include "common/payload/tree.h"

namespace installer {

class ContentsAhead {
 public:
  explicit ContentsAhead(ContentsReader reader);
  ~ContentsAhead();
  ContentsAhead(const ContentsAhead&) = delete;
  ContentsAhead& operator=(const ContentsAhead&) = delete;

  // As ContentsReader's. The thread starts with the first file of the install's order; it takes
  // the caller's signal mask, so that a signal the caller holds back waits for the caller too.
  [[nodiscard]] std::expected<void, ContentsFailure> start(const FileContents& contents);
  [[nodiscard]] std::expected<std::span<const unsigned char>, ContentsFailure> next();

  // Ends the thread, which holds nothing then: the process may end at once.
  void stop();

 private:
  enum class Mode { NotStarted, Ahead, Own };
  struct Piece {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
  };
  static constexpr std::size_t kPiecesAhead = 16;

  bool isNextInOrder(const FileContents& contents) const;
  void startThread();
  void readAhead(std::size_t from);
  Piece* freePiece();
  void handOver(std::optional<ContentsFailure> failure);
  void releasePiece();

  ContentsReader reader_;  // the thread's while it runs
  Mode mode_ = Mode::NotStarted;
  std::vector<FileContents> order_;  // the files with contents, in the install's order
  std::size_t nextInOrder_ = 0;      // the caller's next file there
  std::uint64_t left_ = 0;           // of the caller's file, not yet handed out
  bool holding_ = false;             // the caller has the oldest piece

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable filled_, freed_;
  std::vector<Piece> pieces_;          // a ring of kPiecesAhead
  std::uint64_t put_ = 0, taken_ = 0;  // pieces put in by the thread, and given back by the caller
  std::optional<ContentsFailure> failure_;  // met by the thread after the pieces put in
  bool stopping_ = false;
};

}  // namespace installer
