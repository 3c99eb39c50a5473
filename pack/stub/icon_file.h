#pragma once

// An icon file (.ico) as a team gives it: the images Windows picks from for each size, as the
// resources of an executable carry them.

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.h"

namespace installer::packing {

namespace fs = std::filesystem;

// The icon as an executable's resources carry it: each image once, however many of the directory's
// entries name it, and the entries.
struct Icon {
  struct Entry {
    // The entry in the file's directory but its offset (width, height, colours, planes, bits per
    // pixel, size): what the icon group resource records of it.
    std::array<unsigned char, 12> fields;
    std::size_t image;  // in `images`
  };
  std::vector<Entry> entries;
  std::vector<std::vector<unsigned char>> images;  // each a PNG or a bitmap without its file header
};

// The icon in an icon file's bytes. Fails with the reason only.
Result<Icon> iconImages(std::span<const unsigned char> file);

// The icon in the icon file at `path`. Fails as "<quoted path>: <reason>".
Result<Icon> readIcon(const fs::path& path);

}  // namespace installer::packing
