#pragma once

// The floor program's few system calls, done as the installer does them on each system: on
// Linux the contents are copied from the tar inside the kernel (sendfile); on Windows they are
// read from it in pieces and written from there. Paths are UTF-8; every call says only whether
// it worked.

#include <cstddef>
#include <cstdint>
#include <string>

namespace floor_program {

bool openSource(const char* path);

// Exactly `size` bytes of the tar from `offset`.
bool readSource(std::uint64_t offset, void* into, std::size_t size);

// Creates `path`, which must not exist yet, holding `size` bytes of the tar from `offset`.
bool writeFromSource(const std::string& path, std::uint64_t offset, std::size_t size);

bool renameOver(const std::string& from, const std::string& to);

// True also when the folder is there already.
bool makeFolder(const std::string& path);

}  // namespace floor_program
