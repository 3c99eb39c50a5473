/*
 * Names the DWARF 5 codes that debug_info.cpp and frame_names.cpp compare against. Form is an
 * unscoped enum, so its members serve directly as case labels once the namespace is brought in.
 */
#pragma once

// The DWARF 5 numbers that reading and reducing the debug information needs.

#include <cstdint>

namespace installer::stacks::dwarf {

// Compared with the unit header's 2-byte version; readUnits rejects any other.
inline constexpr std::uint16_t kVersion = 5;
// Read from the byte after the version; these two are the only unit types readUnits accepts.
inline constexpr std::uint8_t kCompileUnit = 0x01, kPartialUnit = 0x03;  // unit types

// Tags.
inline constexpr std::uint64_t kTagEntryPoint = 0x03, kTagInlinedSubroutine = 0x1d,
                               kTagSubprogram = 0x2e;

// Attributes.
inline constexpr std::uint64_t kName = 0x03, kStmtList = 0x10, kLowPc = 0x11, kHighPc = 0x12,
                               kCompDir = 0x1b, kAbstractOrigin = 0x31, kDeclarationOf = 0x47,
                               kRanges = 0x55, kCallFile = 0x58, kCallLine = 0x59,
                               kLinkageName = 0x6e, kStrOffsetsBase = 0x72, kAddrBase = 0x73,
                               kRnglistsBase = 0x74, kMipsLinkageName = 0x2007;

// Forms.
enum Form : std::uint64_t {
  kAddr = 0x01,
  kBlock2 = 0x03,
  kBlock4 = 0x04,
  kData2 = 0x05,
  kData4 = 0x06,
  kData8 = 0x07,
  kString = 0x08,
  kBlock = 0x09,
  kBlock1 = 0x0a,
  kData1 = 0x0b,
  kFlag = 0x0c,
  kSdata = 0x0d,
  kStrp = 0x0e,
  kUdata = 0x0f,
  kRefAddr = 0x10,
  kRef1 = 0x11,
  kRef2 = 0x12,
  kRef4 = 0x13,
  kRef8 = 0x14,
  kRefUdata = 0x15,
  kIndirect = 0x16,
  kSecOffset = 0x17,
  kExprloc = 0x18,
  kFlagPresent = 0x19,
  kStrx = 0x1a,
  kAddrx = 0x1b,
  kRefSup4 = 0x1c,
  kStrpSup = 0x1d,
  kData16 = 0x1e,
  kLineStrp = 0x1f,
  kRefSig8 = 0x20,
  kImplicitConst = 0x21,
  kLoclistx = 0x22,
  kRnglistx = 0x23,
  kRefSup8 = 0x24,
  kStrx1 = 0x25,
  kStrx2 = 0x26,
  kStrx3 = 0x27,
  kStrx4 = 0x28,
  kAddrx1 = 0x29,
  kAddrx2 = 0x2a,
  kAddrx3 = 0x2b,
  kAddrx4 = 0x2c,
  // These vendor forms are handled too: readValue reads the two index forms as uleb and the two
  // alt forms as 4-byte offsets.
  kGnuAddrIndex = 0x1f01,
  kGnuStrIndex = 0x1f02,
  kGnuRefAlt = 0x1f20,
  kGnuStrpAlt = 0x1f21,
};

}  // namespace installer::stacks::dwarf
