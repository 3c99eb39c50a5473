#pragma once

// The system's own words for the failures the tests provoke, where the platforms differ.

namespace installer::harness {

#ifdef _WIN32
// As Wine words them. Windows itself says "Access is denied.", "Cannot create a file when that
// file already exists.", "The filename, directory name, or volume label syntax is incorrect."
// "No mapping for the Unicode character exists in the target multi-byte code page." and "The
// process cannot access the file because it is being used by another process."
inline constexpr const char* kFolderInTheWay = "Access denied.";
inline constexpr const char* kFileInTheWay = "File already exists.";
inline constexpr const char* kInvalidName = "Invalid name.";
inline constexpr const char* kNotUnicode = "No Unicode translation.";
inline constexpr const char* kHeldOpen = "Sharing violation.";
#else
inline constexpr const char* kFolderInTheWay = "Is a directory";
inline constexpr const char* kFileInTheWay = "File exists";
#endif

}  // namespace installer::harness
