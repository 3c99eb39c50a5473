#pragma once

// A patch file as the packer reads it: exactly the bytes the walk found, hashed as they pass.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "error.h"
#include "tree/bytes_hash.h"

namespace installer::packing {

namespace fs = std::filesystem;

class SourceFile {
 public:
  // Fails as "<quoted path>: <reason>".
  static Result<SourceFile> open(const fs::path& path, std::uint64_t size);

  // The next bytes, as many as `into` holds or as are left; fails when the file turns out to be
  // shorter or longer than the walk found it, as it changed while it was being packed.
  Result<std::size_t> read(std::span<unsigned char> into);

  std::uint64_t left() const { return left_; }
  std::uint64_t hash() const { return hash_.value(); }  // of the bytes read so far

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  SourceFile(std::FILE* file, fs::path path, std::uint64_t size)
      : file_(file), path_(std::move(path)), left_(size) {}

  std::unique_ptr<std::FILE, Close> file_;
  fs::path path_;
  std::uint64_t left_;
  BytesHash hash_;
};

// Opens a file of the patch or the output, named as the system names it.
std::FILE* openFile(const fs::path& path, bool forWriting);

// A path in a message: as the user typed it, quoted only where it needs to be (quotedPath).
std::string shownPath(const fs::path& path);

// "<shown path>: <reason>"
std::unexpected<Error> fileError(const fs::path& path, const std::string& reason);
std::unexpected<Error> systemError(const fs::path& path, int error);

}  // namespace installer::packing
