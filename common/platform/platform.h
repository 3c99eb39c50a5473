#pragma once

// The operating-system calls of both programs, and the only ones they make. Each platform has its
// own source files, one for each group below; the build picks the system's. Paths are UTF-8,
// relative to the working directory.

#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/path.h"

namespace installer::platform {

// The process (this_process_*.cpp).

// Sets up what the whole process relies on; called first thing in `main`. On POSIX: a write past
// a file-size limit or to a reader that went away fails as a value instead of killing the
// process, the umask is read once, as nothing in the program changes it, and as many files may be
// open at once as the system lets the process have. On Windows: a console on standard output is
// asked to interpret colour sequences, and the console's interruptions are taken over (see
// deferInterruptions).
void prepareProcess();

// From here on an interruption (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl+C,
// Ctrl+Break and close events) does not end the process, which learns of it from
// interruptionPending, cleans up and calls endInterrupted. Until then it ends the process at once;
// on Windows, where the console's handler runs on a thread of its own and may end nothing itself
// (the main thread could hold a lock that the end needs), at the main thread's next call of
// allowInterruptions, waitForByte or exitProcess, or its next check.
void deferInterruptions();

// Whether an interruption came since deferInterruptions (on Windows: since prepareProcess).
bool interruptionPending();

// Ends the process as the pending interruption would have ended it; a console mode set by
// `prepareProcess` and a title set by `setConsoleTitle` are put back.
[[noreturn]] void endInterrupted();

// Undoes deferInterruptions: a pending interruption ends the process now, later ones at once.
void allowInterruptions();

// Ends the process at once, with `code` unless an interruption is pending, which ends it as it
// would: no clean-up runs, but a console mode set by `prepareProcess` and a title set by
// `setConsoleTitle` are put back.
[[noreturn]] void exitProcess(int code);

// The path of the running executable's own file, which opens it (its line information is read
// from there) and names it in messages: on Linux the file that /proc/self/exe leads to, as that
// name says nothing to a player; a string that lives as long as the process.
const char* executableFile();

std::tm localTime();

// How many processors this process may run on, at least one: those of its affinity (which
// `taskset`, a container's CPU set or Windows' `start /affinity` narrow), not all the machine's.
unsigned usableProcessors();

// A number from the system's source of randomness, which no other run is likely to draw.
std::uint32_t randomNumber();

// Paths and folders (folders_*.cpp).

extern const PathStyle kPathStyle;

enum class PathKind { Missing, Directory, Other };

// Missing also when the status query itself fails. Symbolic links are followed.
PathKind pathKind(const std::string& path);

// One folder, mode 0755 reduced by the umask; its parent must exist.
// Fails as "mkdir <path>: <reason>".
Result<> makeDirectory(const std::string& path);

// Removes the folder `path` if it is empty; a failure is ignored.
void removeFolder(const std::string& path);

// The names in the folder `path` ("." and ".." left out); none when it cannot be read.
std::vector<std::string> folderEntries(const std::string& path);

// The room on the disk that holds the folder `path`: what this process may still write there, and
// the size of the blocks in which its file system gives files their room. None when the system
// cannot tell.
struct DiskSpace {
  std::uint64_t free = 0, blockSize = 0;
};

std::optional<DiskSpace> diskSpace(const std::string& path);

// Files written (files_*.cpp).

// What a file written in place of another takes over from it. On POSIX: the permission bits
// and, where the system allows it, the owner and group; other systems may ignore them. On
// Windows: whether it is read-only.
struct FileAttributes {
  bool exists = false;    // a regular file is there, and it can be replaced
  bool readOnly = false;  // POSIX: this user may not write it; Windows: the read-only attribute
  int mode = -1;          // -1: a new file's, 0644 reduced by the umask
  long long owner = -1, group = -1;  // -1: the writer's own
};

// Checks, changing nothing, that an existing `path` can be replaced, and returns what its
// replacement keeps of it. A read-only file can be; a file that another program uses cannot: on
// POSIX a running program, on Windows a file another program holds open (without delete sharing
// no rename replaces it, and with it not every Windows does). A missing path, and a symbolic link
// (whose target is never opened), yield the attributes of a new file. Fails as
// "open <path>: <reason>".
Result<FileAttributes> writableAttributes(const std::string& path);

// A file open for writing, from createNewFile, openInPlace or openForWriting.
struct OpenFile {
  std::intptr_t handle;
};

// A failed createNewFile or renameOver; `folderRefused` when the folder refused the new name
// (POSIX: EACCES or EPERM; Windows: access denied), where the file may still be written in place.
struct WriteFailure {
  Error error;
  bool folderRefused = false;
};

// Creates `path`, which must not exist yet, with `attributes`, for writing. A mode the file
// system cannot keep (ENOSYS, ENOTSUP, EPERM) is left as it is. On a failure nothing of `path`
// is left. Errors name `shownAs`: "open|chmod <shownAs>: <reason>".
[[nodiscard]] std::expected<OpenFile, WriteFailure> createNewFile(const std::string& path,
                                                                  const FileAttributes& attributes,
                                                                  const std::string& shownAs);

// Opens the existing regular file `path`, whose `attributes` writableAttributes gave, for writing
// from its start, changing none of its bytes yet, and reserves room on the disk for `size` bytes
// there, so that writing them cannot fill it: a file system that cannot reserve room fails here.
// A read-only file is made writable for the open alone. A symbolic link is not followed. Fails as
// "open <path>: <reason>", or as "write <path>: <reason>" where the room cannot be had.
Result<OpenFile> openInPlace(const std::string& path, const FileAttributes& attributes,
                             std::uint64_t size);

// Closes a file from openInPlace: one `written` ends where the writes ended; any other keeps its
// bytes and size and gives back the room reserved. Fails as "write|close <shownAs>: <reason>".
Result<> closeInPlace(OpenFile file, bool written, const std::string& shownAs);

// Opens `path` for writing from its start: the file there, through a symbolic link, truncated, or
// else a new one (mode 0666 reduced by the umask). Fails as "open <path>: <reason>".
Result<OpenFile> openForWriting(const std::string& path);

// Writes all of `bytes` at the file's end. Fails as "write <shownAs>: <reason>".
Result<> writeFile(OpenFile file, std::span<const unsigned char> bytes, const std::string& shownAs);

// The packing tool's last correction of a file it has written whole (its PE checksum): writes
// all of `bytes` over those at `offset`, which the file already reaches, and nothing is written
// after it. Fails as "write <shownAs>: <reason>".
Result<> writeFileAt(OpenFile file, std::uint64_t offset, std::span<const unsigned char> bytes,
                     const std::string& shownAs);

// Closes the file, also when it fails. Fails as "close <shownAs>: <reason>".
Result<> closeFile(OpenFile file, const std::string& shownAs);

// Closes a file that flushFiles is to flush, as closeFile does, having asked the system (on Linux)
// to start writing its data to the disk now, while the next files are written: the flush then has
// less to wait for.
Result<> closeToFlush(OpenFile file, const std::string& shownAs);

// Puts the file `from` in the place of `to` in one step, replacing what is there (a symbolic
// link itself, not its target). Where `replaced` says the file there is read-only, on Windows,
// whose read-only attribute keeps a file from being replaced, the attribute is taken off it for
// the rename and put on the new file, and put back on the old one if the rename fails. Fails as
// "rename <to>: <reason>"; `from` is then still there.
[[nodiscard]] std::expected<void, WriteFailure> renameOver(const std::string& from,
                                                           const std::string& to,
                                                           const FileAttributes& replaced = {});

// Makes what was written into the files `paths` (closed since) reach the disk before anything that
// follows, so that a rename after it never outlives their contents on a power cut: on Linux one
// syncfs for each file system the files are on, on Windows each file flushed. Fails with the index
// of the path it failed at, as "flush <path>: <reason>".
struct FlushFailure {
  std::size_t index;
  Error error;
};
[[nodiscard]] std::expected<void, FlushFailure> flushFiles(const std::vector<std::string>& paths);

// Removes a file this run made; a failure is ignored, as nothing more can be done.
void removeFile(const std::string& path);

// Files read (files_*.cpp): the game's, the program's own, a stub, an icon, the patch's.

// A file open for reading, from openForReading, and its size when it was opened.
struct InputFile {
  std::intptr_t handle;
  std::uint64_t size;
};

// Opens the existing file `path`, through a symbolic link, for reading, sharing it with every
// other program (on Windows for reading, writing and deletion), which may go on writing it.
// Fails as "open <shownAs>: <reason>"; with an empty `shownAs` as "<reason>" alone, for a caller
// that names the file its own way, as the calls below fail too.
Result<InputFile> openForReading(const std::string& path, const std::string& shownAs);

// Reads `into.size()` bytes at `offset`. Fails as "read <shownAs>: <reason>", also when the file
// ends before.
Result<> readAt(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                const std::string& shownAs);

// Reads at `offset` until `into` is full or the file ends, and returns how many bytes it read:
// fewer only at the file's end, which may have moved since it was opened. Fails as
// "read <shownAs>: <reason>".
Result<std::size_t> readUpTo(InputFile file, std::uint64_t offset, std::span<unsigned char> into,
                             const std::string& shownAs);

// Closes a file open for reading.
void closeInput(InputFile file);

// The packing tool's look at paths and at the patch folder (folders_*.cpp). It shows each path its
// own way, so these calls fail with the system's reason alone ("Permission denied").

// What an entry is, looked at through a symbolic link: Missing where the link leads to nothing
// (or the entry went away), Loop where links lead round, Unreadable where the system says why not.
enum class EntryKind { File, Folder, Other, Missing, Loop, Unreadable };

// What is at `path`, through symbolic links; Missing also where a folder on the way is a file.
struct PathStatus {
  EntryKind kind = EntryKind::Other;
  std::string reason;  // why, where it is Missing, a Loop or Unreadable
  int mode = -1;       // the permission bits (set-user-ID and the like too); -1 on Windows
};

PathStatus pathStatus(const std::string& path);

// Whether `a` and `b` lead to one file or folder, whatever their names and links; false when
// either is not there.
bool sameFile(const std::string& a, const std::string& b);

// `path` itself if it is absolute; else completed from the working folder (on Windows as the
// system completes a typed path: backslashes, "." and ".." resolved).
Result<std::string> absolutePath(const std::string& path);

// The folder `path` in the form the calls below and openForReading take, as the start of a path to
// which names are added with kPathStyle's separator: they take each added name as it stands, even
// one such as "con.json" or "name." that Windows reads otherwise in a path typed by a user. On
// Windows: the absolute form that the system gives a typed path (backslashes, "." and ".."
// resolved), in the "\\?\" form, which the calls take literally and which is not cut off at 260
// characters; on POSIX: `path`.
Result<std::string> resolvedFolder(const std::string& path);

struct FolderEntry {
  std::string name;     // UTF-8, as the program's paths are
  bool isLink = false;  // a symbolic link (on Windows also a junction), whatever it leads to
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // a file's, through a link
  std::string reason;      // why, where it is Missing, a Loop or Unreadable
};

// The entries of the folder `path` (from resolvedFolder) ("." and ".." left out), in no particular
// order. On Windows an entry whose name is not valid UTF-16, and so has no UTF-8 form, is
// Unreadable.
Result<std::vector<FolderEntry>> listFolder(const std::string& path);

// Run markers and the run lock (run_markers_*.cpp).

// A file that marks a run as live for as long as the process holds it: created for this run,
// never followed through a link. Its run may write into it (writeFile) what another run should
// clean up should this one be cut short. Fails as "open <path>: <reason>".
Result<OpenFile> createRunMarker(const std::string& path);

// Whether the marker `path` is held by a live run. A marker that no run holds (its run was
// killed, or the machine lost power) is removed, and so is not live.
bool runMarkerIsLive(const std::string& path);

// What the marker `path` holds, if no live run holds the marker; it is removed then. None while
// its run is live, or where it cannot be read.
std::optional<std::string> readDeadRunMarker(const std::string& path);

// Releases and removes this run's own marker, or the lock it holds.
void removeRunMarker(OpenFile marker, const std::string& path);

// The lock that one run at a time holds: `path`, made where it is missing, never followed through
// a link; none while another run holds it. Released with removeRunMarker, and by the end of the
// process. Fails as "open <path>: <reason>" where it cannot be made or locked.
Result<std::optional<OpenFile>> holdRunLock(const std::string& path);

// The console (console_*.cpp).

// One write of the whole text; failures are ignored. A file or a pipe gets the bytes as they
// are; a Windows console gets UTF-16, and where it does not interpret colour sequences (Wine's
// never does) the colours they name as its own text attributes instead. A title set by
// `setConsoleTitle` is put back first: the records are shown beside the window's own.
void writeStdout(std::string_view text);

// Like writeStdout, for standard error.
void writeStderr(std::string_view text);

// Whether standard error shows on a terminal or a console window, where a line that redraws
// itself can show progress; a file or a pipe would keep every drawing of it.
bool stderrIsTerminal();

// Whether the console window was made for this process alone, as a start from Explorer (a
// double-click, a folder dropped on the program) makes one, so that it closes, and its last lines
// with it, as soon as the process ends: on Windows, when no other process is attached to it.
// Never on POSIX, where a terminal outlives the programs it runs.
bool ownsItsConsole();

// The title of the console window that standard output shows in; none when standard output is no
// console (a file, a pipe), and on POSIX, where a terminal's title would take escape sequences in
// the output.
std::optional<std::string> consoleTitle();

// Shows `title` as that window's title until the next record (see writeStdout) or the end of the
// process, which put back the title it had. Failures are ignored: the title only shows progress.
void setConsoleTitle(const std::string& title);

// Blocks for one byte of standard input; end of input, errors and (on Windows) an interruption
// also end the wait.
void waitForByte();

}  // namespace installer::platform
