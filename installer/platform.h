#pragma once

// The few operating-system calls the installer makes. Each platform has its own source file;
// the build picks one. Paths are UTF-8, relative to the working directory.

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "path.h"

namespace installer::platform {

extern const PathStyle kPathStyle;

enum class PathKind { Missing, Directory, Other };

// Missing also when the status query itself fails.
PathKind pathKind(const std::string& path);

// One folder, mode 0755; its parent must exist. Fails as "mkdir <path>: <reason>".
Result<> makeDirectory(const std::string& path);

// Creates or truncates the file (mode 0644 when new) and writes all of `bytes`.
// Fails as "open|write|close <path>: <reason>".
Result<> writeFile(const std::string& path, std::span<const char> bytes);

// One write of the whole text; failures are ignored.
void writeStdout(std::string_view text);

// Blocks for one byte of standard input; end of input and errors also end the wait.
void waitForByte();

std::tm localTime();

// A path that opens the running executable's own file, where its line information is read
// from; a string that lives as long as the process.
const char* executableFile();

// Ends the process at once: no clean-up runs.
[[noreturn]] void exitProcess(int code);

}  // namespace installer::platform
