#pragma once

// The floor program's few system calls, done as the installer does them on each system: the tar
// is read at an offset (pread on Linux, ReadFile at an offset on Windows) and each new file is
// written with plain writes. Paths are UTF-8; every call says only whether it worked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace floor_program {

bool openSource(const char* path);

// Exactly `size` bytes of the tar from `offset`.
bool readSource(std::uint64_t offset, void* into, std::size_t size);

// A new file open for writing; nothing when `path` exists already or cannot be made.
std::optional<std::intptr_t> createFile(const std::string& path);

// All `size` bytes, at the end of what was written so far.
bool writeFile(std::intptr_t file, const void* bytes, std::size_t size);

bool closeFile(std::intptr_t file);

bool renameOver(const std::string& from, const std::string& to);

// True also when the folder is there already.
bool makeFolder(const std::string& path);

}  // namespace floor_program
