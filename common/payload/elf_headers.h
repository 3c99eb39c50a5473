#pragma once

// The headers of a 64-bit little-endian ELF executable, as far as recognising a stub needs them.

#include <cstdint>
#include <span>

#include "common/error.h"
#include "common/payload/image_extent.h"
#include "common/payload/tree.h"

namespace installer {

// How much of a file of `fileSize` bytes the executable accounts for, and where its mark lies;
// none found when its headers are not those of a whole executable of this kind.
Result<ImageExtent> elfExtent(std::span<const unsigned char> header, std::uint64_t fileSize,
                              const FileReader& read);

}  // namespace installer
