#pragma once

// The few operating-system calls the installer makes. Each platform has its own source file;
// the build picks one. Paths are UTF-8, relative to the working directory.

#include <ctime>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "path.h"

namespace installer::platform {

extern const PathStyle kPathStyle;

// Sets up what the whole process relies on; called first thing in `main`. On POSIX: a write past
// a file-size limit or to a reader that went away fails as a value instead of killing the
// process. On Windows: a console on standard output is asked to interpret colour sequences. On
// both: an interruption (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl+C, Ctrl+Break
// and close events) removes the temporary file being written, then ends the process as it would
// have.
void prepareProcess();

enum class PathKind { Missing, Directory, Other };

// Missing also when the status query itself fails. Symbolic links are followed.
PathKind pathKind(const std::string& path);

// One folder, mode 0755 reduced by the umask; its parent must exist.
// Fails as "mkdir <path>: <reason>".
Result<> makeDirectory(const std::string& path);

// What a file written in place of another takes over from it. On POSIX: the permission bits
// and, where the system allows it, the owner and group; other systems may ignore them.
struct FileAttributes {
  bool exists = false;               // a regular file is there, and it opens for writing
  int mode = -1;                     // -1: a new file's, 0644 reduced by the umask
  long long owner = -1, group = -1;  // -1: the writer's own
};

// Checks, changing nothing, that an existing `path` can be opened for writing, and returns what
// its replacement keeps of it. A missing path, and a symbolic link (whose target is never
// opened), yield the attributes of a new file. Fails as "open <path>: <reason>".
Result<FileAttributes> writableAttributes(const std::string& path);

// A failed writeNewFile or renameOver; `folderRefused` when the folder refused the new name
// (POSIX: EACCES or EPERM; Windows: access denied), where the file may still be written in place.
struct WriteFailure {
  Error error;
  bool folderRefused = false;
};

// Creates `path`, which must not exist yet, with `attributes` and writes all of `bytes`. A mode
// the file system cannot keep (ENOSYS, ENOTSUP, EPERM) is left as it is. From its creation until
// renameOver or removeFile, `path` is locked against another run's removeStaleFile and removed
// on interruption. On a failure nothing of `path` is left (an existing file is never touched).
// Errors name `shownAs`: "open|chmod|write|close <shownAs>: <reason>".
[[nodiscard]] std::expected<void, WriteFailure> writeNewFile(const std::string& path,
                                                             std::span<const char> bytes,
                                                             const FileAttributes& attributes,
                                                             const std::string& shownAs);

// Puts the file `from`, made by writeNewFile, in the place of `to` in one step, replacing what is
// there (a symbolic link itself, not its target). Fails as "rename <to>: <reason>"; `from` is
// then still there for removeFile.
[[nodiscard]] std::expected<void, WriteFailure> renameOver(const std::string& from,
                                                           const std::string& to);

// Removes a file that writeNewFile made; a failure is ignored, as nothing more can be done.
void removeFile(const std::string& path);

// Truncates the existing regular file `path` and writes all of `bytes` into it; a symbolic link
// is not followed. Errors: "open|write|close <path>: <reason>".
Result<> writeInPlace(const std::string& path, std::span<const char> bytes);

// The names in the folder `path` ("." and ".." left out); none when it cannot be read.
std::vector<std::string> folderEntries(const std::string& path);

// Removes the file `path` unless another run holds it (see writeNewFile); a symbolic link there
// is never followed. Failures are ignored.
void removeStaleFile(const std::string& path);

// One write of the whole text; failures are ignored. A file or a pipe gets the bytes as they
// are; a Windows console gets UTF-16, without colour sequences if it does not interpret them.
void writeStdout(std::string_view text);

// Blocks for one byte of standard input; end of input and errors also end the wait.
void waitForByte();

std::tm localTime();

// A path that opens the running executable's own file, where its line information is read
// from; a string that lives as long as the process.
const char* executableFile();

// Ends the process at once: no clean-up runs, but a console mode set by `prepareProcess` is put
// back.
[[noreturn]] void exitProcess(int code);

// The running executable's own file (`executableFile()`), mapped read-only as a whole for the
// rest of the process; a page is read from the disk only when it is first touched. The file
// stays open for `readMapped` and for the writes of bytes that lie in the mapping, which are
// copied from the file instead (on Linux inside the kernel): the first touch of a mapped page
// costs more than reading it. Fails as "map <path>: <reason>".
Result<std::span<const unsigned char>> mapExecutable();

// Copies what `view`, a part of the mapping from mapExecutable, shows into `into` (as many
// bytes) by reading the file. Fails as "read <path>: <reason>".
Result<> readMapped(std::span<const unsigned char> view, unsigned char* into);

}  // namespace installer::platform
