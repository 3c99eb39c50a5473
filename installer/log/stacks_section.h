#pragma once

// The section of a Windows installer that its error stacks are resolved from: the build
// (stacks/pack_stacks.cpp) packs the linked executable's debug information and symbols into it,
// and the installer reads it back (stacks_section_windows.cpp) on the first stack it shows.
//
// The section holds one zstd frame that records its size. Decompressed, it is kStacksMagic, then
// each part of StacksPart in turn as its size (4 bytes) and its bytes, then the symbols: their
// count (4 bytes) and for each its address (8 bytes) and the offset of its name in the Strings
// part (4 bytes). Numbers are little-endian. The DWARF parts are those that libbacktrace reads;
// the names in them and those of the symbols are already as a frame shows them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace installer::log {

// Short enough for a PE section name, which an executable without a string table needs.
inline constexpr char kStacksSection[] = ".stacks";

inline constexpr std::string_view kStacksMagic{"stacks1\0", 8};

enum class StacksPart { Info, Abbreviations, Lines, LineStrings, Strings, RangeLists };
inline constexpr std::size_t kStacksParts = 6;

inline constexpr std::size_t kSymbolSize = 12;

}  // namespace installer::log
