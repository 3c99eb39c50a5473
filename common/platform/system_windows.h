#pragma once

// What this folder's Windows files share; nothing outside it includes this. Every call goes
// through the wide (UTF-16) API, so no name ever passes through the ANSI code page, whatever
// language the player's Windows uses; the conversions from and to the program's UTF-8 happen in
// these files and nowhere else. Files are reached by the "\\?\" form of their absolute path, which
// is not cut off at 260 characters, while every message shows the path the program was given.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"

namespace installer::platform {

// UTF-8 to UTF-16. `strict` refuses bytes that are not UTF-8 instead of replacing them, so a
// file name is never silently changed into another one.
std::expected<std::wstring, DWORD> widened(std::string_view text, bool strict);

// UTF-16 to UTF-8.
std::string narrowed(std::wstring_view text);

// The system's own text for an error code, in the user's language, on one line.
std::string reason(DWORD code);

// "<operation> <path>: <reason>"
std::unexpected<Error> systemError(const char* operation, const std::string& path, DWORD code);

// The absolute form that the system gives a typed path: backslashes only, "." and ".." resolved,
// a name's trailing dots and spaces trimmed and a device's name made the device's path.
std::expected<std::wstring, DWORD> fullPath(const std::string& path);

// The "\\?\" form of an absolute path, which the system takes name by name as it stands.
std::wstring literalPath(std::wstring full);

// The form in which every call takes `path`: one in the "\\?\" form (from resolvedFolder) as it
// stands, any other in the "\\?\" form of its absolute form. The full form first does what the
// system would do with a typed path, because the prefixed form is taken literally.
std::expected<std::wstring, DWORD> systemPath(const std::string& path);

// The event that an interruption sets (this_process_windows.cpp): a wait that it ends waits for it
// too.
HANDLE interruptionEvent();

// Standard output's console asked to interpret colour sequences, by prepareProcess; and the
// console as it was before, mode and title, put back at every end of the process.
void prepareConsole();
void restoreConsole();

}  // namespace installer::platform
