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

// Sets up what the whole process relies on; called first thing in `main`. On POSIX: a write past
// a file-size limit or to a reader that went away fails as a value instead of killing the
// process, and the allocator keeps freed memory for the next file's copy.
void prepareProcess();

enum class PathKind { Missing, Directory, Other };

// Missing also when the status query itself fails.
PathKind pathKind(const std::string& path);

// One folder, mode 0755; its parent must exist. Fails as "mkdir <path>: <reason>".
Result<> makeDirectory(const std::string& path);

// What a file written in place of another takes over from it. On POSIX: the permission bits
// and, where the system allows it, the owner and group; other systems may ignore it.
struct FileAttributes {
  unsigned mode = 0644;
  long long owner = -1, group = -1;  // -1: the writer's own
};

// Checks, changing nothing, that an existing `path` can be opened for writing, and returns what
// its replacement keeps of it; a missing path yields the attributes of a new file.
// Fails as "open <path>: <reason>".
Result<FileAttributes> writableAttributes(const std::string& path);

// Creates `path`, which must not exist yet, with `attributes` and writes all of `bytes`. On a
// failure nothing of `path` is left (an existing file is never touched).
// Errors name `shownAs`: "open|chmod|write|close <shownAs>: <reason>".
Result<> writeNewFile(const std::string& path, std::span<const char> bytes,
                      const FileAttributes& attributes, const std::string& shownAs);

// Puts the file `from` in the place of `to` in one step, replacing what is there.
// Fails as "rename <to>: <reason>".
Result<> renameOver(const std::string& from, const std::string& to);

// Removes a file that this program made; a failure is ignored, as nothing more can be done.
void removeFile(const std::string& path);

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

// The running executable's own file (`executableFile()`), mapped read-only as a whole for the
// rest of the process; a page is read from the disk only when it is first touched.
// Fails as "map <path>: <reason>".
Result<std::span<const unsigned char>> mapExecutable();

}  // namespace installer::platform
