// libbacktrace's reading of the executable on Windows, in place of its PE reader, which the build
// leaves out of its archive (cmake/libbacktrace.cmake): the line information and the function
// symbols come from the .stacks section that the build packed them into (stacks_section.h),
// decompressed when the first stack is resolved. The loader maps that section with the rest of
// the image, so it is read where it lies in memory.

#include <backtrace.h>
#include <sys/types.h>
#include <windows.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "common/payload/pe_headers.h"
#include "installer/log/stacks_section.h"

extern "C" {
#include <internal.h>
}

namespace installer::log {
namespace {

using Bytes = std::span<const unsigned char>;

// The headers lie in the image's first page, which the loader maps as they are in the file.
constexpr std::size_t kHeadersPage = 4096;

// The running executable's section `name`, where the loader mapped it.
std::optional<Bytes> loadedSection(std::string_view name) {
  const auto* image = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const Bytes headersPage(image, kHeadersPage);
  const PeHeaders headers = peHeadersOf(headersPage);
  for (std::size_t i = 0; i < headers.sectionCount; ++i) {
    const PeSection section = peSection(headersPage, headers, i);
    if (section.name == name) return Bytes(image + section.virtualAddress, section.virtualSize);
  }
  return std::nullopt;
}

// The section's contents, decompressed into memory that lives as long as the process, as
// libbacktrace keeps pointers into it.
std::optional<Bytes> decompressed(backtrace_state* state, Bytes frame,
                                  backtrace_error_callback onError, void* data) {
  const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  auto* contents = static_cast<unsigned char*>(backtrace_alloc(state, size, onError, data));
  if (!contents) return std::nullopt;
  if (ZSTD_decompress(contents, size, frame.data(), frame.size()) != size) return std::nullopt;
  return Bytes(contents, size);
}

class PartReader {
 public:
  explicit PartReader(Bytes bytes) : bytes_(bytes) {}
  bool failed() const { return failed_; }
  std::size_t remaining() const { return bytes_.size() - at_; }

  std::uint64_t number(std::size_t size) {
    const Bytes field = take(size);
    std::uint64_t value = 0;
    for (std::size_t i = field.size(); i-- > 0;) value = value << 8 | field[i];
    return value;
  }

  Bytes take(std::size_t size) {
    if (failed_ || size > bytes_.size() - at_) {
      failed_ = true;
      return {};
    }
    at_ += size;
    return bytes_.subspan(at_ - size, size);
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// As libbacktrace's PE reader keeps the symbols, so that its sort puts them in the same order.
struct PackedSymbol {
  const char* name;
  std::uintptr_t address;
};

struct PackedSymbols {
  const PackedSymbol* entries;
  std::size_t count;
};

int byAddress(const void* a, const void* b) {
  const auto left = static_cast<const PackedSymbol*>(a)->address;
  const auto right = static_cast<const PackedSymbol*>(b)->address;
  return left < right ? -1 : left > right ? 1 : 0;
}

// The function the symbol table names for `address`: the last that starts at or before it.
void packedSymbolAt(backtrace_state* state, std::uintptr_t address,
                    backtrace_syminfo_callback found, backtrace_error_callback, void* data) {
  const auto& symbols = *static_cast<const PackedSymbols*>(state->syminfo_data);
  const PackedSymbol* end = symbols.entries + symbols.count;
  const PackedSymbol* after = std::upper_bound(
      symbols.entries, end, address,
      [](std::uintptr_t value, const PackedSymbol& symbol) { return value < symbol.address; });
  if (after == symbols.entries) {
    found(data, address, nullptr, 0, 0);
  } else {
    found(data, address, after[-1].name, after[-1].address, 0);
  }
}

bool addSymbols(backtrace_state* state, PartReader& reader, Bytes strings,
                backtrace_error_callback onError, void* data) {
  const std::size_t count = reader.number(4);
  if (reader.failed() || count > reader.remaining() / kSymbolSize) return false;
  auto* entries = static_cast<PackedSymbol*>(
      backtrace_alloc(state, count * sizeof(PackedSymbol), onError, data));
  auto* symbols =
      static_cast<PackedSymbols*>(backtrace_alloc(state, sizeof(PackedSymbols), onError, data));
  if (!entries || !symbols) return false;
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].address = reader.number(8);
    const std::size_t name = reader.number(4);
    if (reader.failed() || name >= strings.size()) return false;
    entries[i].name = reinterpret_cast<const char*>(strings.data() + name);
  }
  backtrace_qsort(entries, count, sizeof(PackedSymbol), byAddress);
  *symbols = {entries, count};
  state->syminfo_data = symbols;
  state->syminfo_fn = packedSymbolAt;
  return true;
}

bool addStacks(backtrace_state* state, Bytes contents, backtrace_error_callback onError, void* data,
               fileline* lines) {
  PartReader reader(contents);
  if (reader.take(kStacksMagic.size()).size() != kStacksMagic.size() ||
      std::memcmp(contents.data(), kStacksMagic.data(), kStacksMagic.size()) != 0)
    return false;
  std::array<Bytes, kStacksParts> parts;
  for (Bytes& part : parts) part = reader.take(reader.number(4));
  if (reader.failed()) return false;
  dwarf_sections sections{};
  const auto put = [&](dwarf_section section, StacksPart part) {
    sections.data[section] = parts[static_cast<std::size_t>(part)].data();
    sections.size[section] = parts[static_cast<std::size_t>(part)].size();
  };
  put(DEBUG_INFO, StacksPart::Info);
  put(DEBUG_ABBREV, StacksPart::Abbreviations);
  put(DEBUG_LINE, StacksPart::Lines);
  put(DEBUG_LINE_STR, StacksPart::LineStrings);
  put(DEBUG_STR, StacksPart::Strings);
  put(DEBUG_RNGLISTS, StacksPart::RangeLists);
  const Bytes strings = parts[static_cast<std::size_t>(StacksPart::Strings)];
  return addSymbols(state, reader, strings, onError, data) &&
         backtrace_dwarf_add(state, /*base_address=*/0, &sections, /*is_bigendian=*/0,
                             /*fileline_altlink=*/nullptr, onError, data, lines,
                             /*fileline_entry=*/nullptr);
}

}  // namespace
}  // namespace installer::log

// The descriptor that libbacktrace opened the executable with (image_windows.cpp) is not needed:
// the section is read from memory.
extern "C" int backtrace_initialize(backtrace_state* state, const char*, int descriptor,
                                    backtrace_error_callback onError, void* data, fileline* lines) {
  using namespace installer::log;
  backtrace_close(descriptor, onError, data);
  const std::optional<Bytes> frame = loadedSection(kStacksSection);
  if (!frame) {
    onError(data, "no .stacks section", 0);
    return 0;
  }
  const std::optional<Bytes> contents = decompressed(state, *frame, onError, data);
  if (!contents || !addStacks(state, *contents, onError, data, lines)) {
    onError(data, "a damaged .stacks section", 0);
    return 0;
  }
  return 1;
}
