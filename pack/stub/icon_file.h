#pragma once

// An icon file (.ico) as a team gives it: the images Windows picks from for each size, as the
// resources of an executable carry them.

#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include "common/error.h"

namespace installer::packing {

namespace fs = std::filesystem;

struct IconImage {
  // The image's entry in the file's directory but its offset (width, height, colours, planes,
  // bits per pixel, size): what the icon group resource records of it.
  std::array<unsigned char, 12> entry;
  std::vector<unsigned char> bytes;  // a PNG or a bitmap without its file header
};

// The images of an icon file's bytes. Fails with the reason only.
Result<std::vector<IconImage>> iconImages(std::span<const unsigned char> file);

// The images of the icon file at `path`. Fails as "<quoted path>: <reason>".
Result<std::vector<IconImage>> readIcon(const fs::path& path);

}  // namespace installer::packing
