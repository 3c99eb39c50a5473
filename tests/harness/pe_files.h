#pragma once

// Windows images as the tests make and read them, written apart from the packing tool's own PE
// code, so that they check it rather than repeat it.

#include <cstdint>
#include <string>
#include <vector>

namespace installer::harness {

struct PeResource {
  std::uint32_t type, id, language;
  std::string bytes;
};

// A Windows installer stub as small as the tool takes one, laid out as the stub's link lays it
// out: code, the mark's section, the resources (the project's icon, version information and
// manifest), the relocations and debug information after them, then the symbol table and its
// string table; its checksum set. Lets the native tests pack Windows installers.
std::string minimalWindowsStub();

// The resources of the image `file`, from its resource directory, in its order; none when it has
// none or is no image.
std::vector<PeResource> resourcesOf(const std::string& file);

// The image's checksum as its header records it, and as it should be: the 32-bit words of the
// whole file added with their carries, the checksum field left out, folded to 16 bits, plus the
// file's size.
std::uint32_t recordedChecksum(const std::string& file);
std::uint32_t checksumOfWholeFile(const std::string& file);

}  // namespace installer::harness
