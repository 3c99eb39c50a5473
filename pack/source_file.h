#pragma once

// A patch file as the packer reads it: exactly the bytes the walk found, hashed as they pass.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "common/error.h"
#include "common/payload/bytes_hash.h"
#include "common/platform/platform.h"
#include "pack/walk.h"

namespace installer::packing {

namespace fs = std::filesystem;

class SourceFile {
 public:
  // The walk's file `node`. Fails as "<quoted path>: <reason>".
  static Result<SourceFile> open(const Walk& walk, const Node& node);

  // The next bytes, as many as `into` holds or as are left; fails when the file turns out to be
  // shorter or longer than the walk found it, as it changed while it was being packed.
  Result<std::size_t> read(std::span<unsigned char> into);

  // The `into.size()` bytes at `offset`, which pass by the hash: a sample of the file. Fails, as
  // `read` does, when the file turns out to be shorter than that.
  Result<> sample(std::uint64_t offset, std::span<unsigned char> into);

  std::uint64_t left() const { return size_ - done_; }
  std::uint64_t hash() const { return hash_.value(); }  // of the bytes read so far

 private:
  // The open file, closed with the object that holds it.
  class Handle {
   public:
    explicit Handle(platform::InputFile file) : file_(file) {}
    Handle(Handle&& other) noexcept : file_(std::exchange(other.file_, std::nullopt)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
      if (file_) platform::closeInput(*file_);
    }
    platform::InputFile get() const { return *file_; }

   private:
    std::optional<platform::InputFile> file_;
  };

  SourceFile(platform::InputFile file, fs::path path, std::uint64_t size)
      : file_(file), path_(std::move(path)), size_(size) {}

  // Reads after the bytes read so far until `into` is full or the file ends.
  Result<std::size_t> readNext(std::span<unsigned char> into);

  Handle file_;
  fs::path path_;
  std::uint64_t size_;      // as the walk found it
  std::uint64_t done_ = 0;  // read and hashed
  BytesHash hash_;
};

}  // namespace installer::packing
