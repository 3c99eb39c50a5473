#pragma once

// The floor program's few system calls, done as the installer does them on each system: the tar
// is read at an offset (pread on Linux, ReadFile at an offset on Windows), each new file is
// written with plain writes, and what was written is flushed to the disk before the renames (on
// Linux the writing started as each file is closed, then one syncfs; on Windows each file
// flushed). Paths are UTF-8; every call says only whether it worked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace floor_program {

bool openSource(const char* path);

// Exactly `size` bytes of the tar from `offset`.
bool readSource(std::uint64_t offset, void* into, std::size_t size);

// A new file open for writing; nothing when `path` exists already or cannot be made.
std::optional<std::intptr_t> createFile(const std::string& path);

// All `size` bytes, at the end of what was written so far.
bool writeFile(std::intptr_t file, const void* bytes, std::size_t size);

// Closes a file written for a rename (on Linux its writing to the disk started).
bool closeFile(std::intptr_t file);

// What was written into the files `paths`, all in the working folder's file system, on the disk.
bool flushFiles(const std::vector<std::string>& paths);

bool renameOver(const std::string& from, const std::string& to);

// True also when the folder is there already.
bool makeFolder(const std::string& path);

}  // namespace floor_program
