#pragma once

// The resource section (.rsrc) of a Windows image: a three-level directory (type, id,
// language) over the resources' bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace installer::packing {

struct Resource {
  std::uint32_t type, id, language;
  std::vector<unsigned char> bytes;

  bool operator==(const Resource&) const = default;
};

inline constexpr std::uint32_t kIconResource = 3, kIconGroupResource = 14, kVersionResource = 16,
                               kManifestResource = 24;

// The resources of the section `section`, loaded at `rva`, whose directories number every entry
// (as resource compilers write them for numbered resources); nothing for any other section.
std::optional<std::vector<Resource>> resourcesOf(std::span<const unsigned char> section,
                                                 std::uint32_t rva);

// The section, to be loaded at `rva`, holding `resources` in the order of type, id and language:
// the directories, the data entries, then the data, each at a multiple of 8 bytes.
std::vector<unsigned char> resourceSection(std::vector<Resource> resources, std::uint32_t rva);

}  // namespace installer::packing
