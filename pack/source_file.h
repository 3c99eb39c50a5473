#pragma once

// A patch file as the packer reads it: exactly the bytes the walk found, hashed as they pass.

#include <cstdint>
#include <cstdio>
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

  std::uint64_t left() const { return left_; }
  std::uint64_t hash() const { return hash_.value(); }  // of the bytes read so far

 private:
  // The open file, closed with the object that holds it; a failure to close a file that was only
  // read loses nothing.
  class Handle {
   public:
    explicit Handle(platform::OpenFile file) : file_(file) {}
    Handle(Handle&& other) noexcept : file_(std::exchange(other.file_, std::nullopt)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
      if (file_) static_cast<void>(platform::closeFile(*file_, ""));
    }
    platform::OpenFile get() const { return *file_; }

   private:
    std::optional<platform::OpenFile> file_;
  };

  SourceFile(platform::OpenFile file, fs::path path, std::uint64_t size)
      : file_(file), path_(std::move(path)), left_(size) {}

  // Reads until `into` is full or the file ends.
  Result<std::size_t> readFully(std::span<unsigned char> into);

  Handle file_;
  fs::path path_;
  std::uint64_t left_;
  BytesHash hash_;
};

// Opens a file of the patch or the output, named as the system names it.
std::FILE* openFile(const fs::path& path, bool forWriting);

}  // namespace installer::packing
