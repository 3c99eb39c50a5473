// What the packing tool reads of a stub before it trusts it, fed untrusted bytes. The first byte
// chooses what the rest is:
//   0: a file, whose headers are read as a PE image's and as an ELF executable's: what they
//      account for must lie inside the file, and so must the mark;
//   1: a resource section loaded at 0x1000: what is read of it, written again, must read back
//      the same, in the writer's order.
// Every read outside the bytes is caught by AddressSanitizer: they are an allocation of their own
// exact size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "common/payload/elf_headers.h"
#include "common/payload/pe_headers.h"
#include "pack/stub/resource_tree.h"

namespace {

using installer::ImageExtent;
using installer::packing::Resource;

void checkExtents(const unsigned char* data, std::size_t size) {
  auto bytes = std::make_unique<unsigned char[]>(size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const installer::FileReader read = [&](std::uint64_t offset, std::span<unsigned char> into) {
    if (offset > size || into.size() > size - offset)
      std::abort();  // the headers' checks missed it
    if (!into.empty()) std::memcpy(into.data(), bytes.get() + offset, into.size());
    return installer::Result<>();
  };
  const std::span<const unsigned char> header(bytes.get(), std::min<std::size_t>(size, 4096));
  for (auto extent :
       {installer::peExtent(header, size, read), installer::elfExtent(header, size, read)}) {
    if (!extent) std::abort();  // the reader never fails
    if (!extent->found()) continue;
    const ImageExtent& e = *extent;
    if (e.end > size || e.markAt > size || e.markSize > size - e.markAt) std::abort();
  }
}

void checkResources(const unsigned char* data, std::size_t size) {
  std::vector<unsigned char> section(data, data + size);
  auto resources = installer::packing::resourcesOf(section, 0x1000);
  if (!resources) return;
  std::stable_sort(resources->begin(), resources->end(), [](const Resource& a, const Resource& b) {
    return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
  });
  const auto again = installer::packing::resourcesOf(
      installer::packing::resourceSection(*resources, 0x1000), 0x1000);
  if (!again || *again != *resources) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == 0) checkExtents(data + 1, size - 1);
  if (data[0] == 1) checkResources(data + 1, size - 1);
  return 0;
}
