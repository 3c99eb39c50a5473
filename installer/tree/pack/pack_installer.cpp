// pack_installer: makes a player's installer from a patch folder and an installer stub, by
// appending the packed tree to the stub. It checks every entry for names that would not install
// as meant on a player's machine and names them all, streams the files, and writes the installer
// through a temporary file, so that a failed run leaves no half installer.

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quote.h"
#include "tree/pack/payload_writer.h"
#include "tree/pack/walk.h"
#include "tree/payload_format.h"

namespace installer::packing {
namespace {

constexpr const char* kUsage =
    "usage: pack_installer <patch folder> <output installer> [--stub <file>] "
    "[--quick] [--allow-unsafe-names] [--undo] [--game <folder>]\n";

constexpr const char* kHelp =
    "Makes a player's installer: the installer stub with the patch folder's tree appended.\n"
    "\n"
    "  <patch folder>        laid out like the game folder (www/data/..., www/img/...)\n"
    "  <output installer>    the file to make, for example MyPatch.exe; replaced if it exists\n"
    "  --stub <file>         the stub to build on; by default installer_stub.exe beside this\n"
    "                        program, else installer_stub\n"
    "  --quick               compress less: a larger installer, made in about the time of a\n"
    "                        copy, for trying a patch out\n"
    "  --allow-unsafe-names  warn about entries that would not install as meant on a player's\n"
    "                        machine, instead of refusing them\n"
    "  --undo                the installer first writes beside the game a restore installer\n"
    "                        (\"Restore <output name>\") that puts back the files it replaces\n"
    "                        and removes the ones it adds\n"
    "  --game <folder>       your copy of the game the patch is made for: the installer\n"
    "                        refuses a game whose files the patch replaces differ from it\n"
    "  --depfile <file>      also write the files and folders packed, as a make rule (for\n"
    "                        build systems)\n"
    "  --help, --version\n";

struct Options {
  fs::path patch, output, stub, depfile, game;
  bool allowUnsafe = false, undo = false;
  Effort effort = Effort::Release;
};

// Writes UTF-8 text. A Windows console shows UTF-16 and would take bytes for its code page, so
// there the text is converted.
void say(std::FILE* stream, const std::string& text) {
#ifdef _WIN32
  HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!text.empty() && GetConsoleMode(console, &mode)) {
    const int length = static_cast<int>(text.size());
    std::wstring wide(MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(),
                        static_cast<int>(wide.size()));
    DWORD written;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
#endif
  std::fputs(text.c_str(), stream);
}

void printError(const std::string& text) { say(stderr, "pack_installer: error: " + text + "\n"); }

std::string quoted(const fs::path& path) { return quoteText(utf8(path)); }

// Nothing when the arguments are not understood; then the usage is shown.
std::optional<Options> parse(const std::vector<fs::path>& args) {
  Options options;
  std::vector<fs::path> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const fs::path& arg = args[i];
    if (arg == "--allow-unsafe-names") {
      options.allowUnsafe = true;
    } else if (arg == "--quick") {
      options.effort = Effort::Quick;
    } else if (arg == "--undo") {
      options.undo = true;
    } else if (arg == "--game" && i + 1 < args.size()) {
      options.game = args[++i];
    } else if ((arg == "--stub" || arg == "--depfile") && i + 1 < args.size()) {
      (arg == "--stub" ? options.stub : options.depfile) = args[++i];
    } else if (utf8(arg).starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  options.patch = positional[0];
  options.output = positional[1];
  return options;
}

fs::path ownFile() {
#ifdef _WIN32
  std::wstring name(32768, L'\0');
  name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
  return name;
#else
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
#endif
}

fs::path defaultStub() {
  const fs::path folder = ownFile().parent_path();
  std::error_code ec;
  if (fs::exists(folder / "installer_stub.exe", ec)) return folder / "installer_stub.exe";
  return folder / "installer_stub";
}

// The installer must not land in the folder it is made from: a later run would pack it.
bool liesInside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path inside = fs::weakly_canonical(fs::absolute(path), ec);
  const fs::path root = fs::weakly_canonical(fs::absolute(folder), ec);
  auto mismatch = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
  return mismatch.first == root.end() ||
         (std::next(mismatch.first) == root.end() && mismatch.first->empty());
}

bool stopsTheBuild(const Finding& finding, bool allowUnsafe) {
  return finding.severity == Severity::Fatal ||
         (finding.severity == Severity::Unsafe && !allowUnsafe);
}

// All findings at once, in path order, and how to build anyway where that is possible. True
// when one of them stops the build.
bool printFindings(std::vector<Finding>& findings, bool allowUnsafe) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.path < b.path; });
  std::set<fs::path> unsafeEntries;
  bool stops = false;
  for (const Finding& f : findings) {
    const bool error = stopsTheBuild(f, allowUnsafe);
    stops = stops || error;
    if (error && f.severity == Severity::Unsafe) unsafeEntries.insert(f.path);
    say(stderr, std::string("pack_installer: ") + (error ? "error" : "warning") + ": " +
                    quoted(f.path) + ": " + f.reason + "\n");
  }
  if (!unsafeEntries.empty()) {
    say(stderr, "pack_installer: " + std::to_string(unsafeEntries.size()) +
                    (unsafeEntries.size() == 1 ? " entry" : " entries") +
                    " would not install as meant on a player's machine; to build anyway, pass "
                    "--allow-unsafe-names (ALLOW_UNSAFE_NAMES of add_patch_installer, "
                    "-DINSTALLER_ALLOW_UNSAFE_NAMES=ON for the installer)\n");
  }
  return stops;
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string filesText(std::uint64_t files) {
  return std::to_string(files) + (files == 1 ? " file" : " files");
}

bool onATerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr));
#else
  return isatty(STDERR_FILENO);
#endif
}

// A line on the terminal that shows how far a long run has come, redrawn a few times a second.
Progress progressLine(std::uint64_t total) {
  if (!onATerminal()) return nullptr;
  using Clock = std::chrono::steady_clock;
  return [total, last = Clock::now()](std::uint64_t done) mutable {
    if (Clock::now() - last < std::chrono::milliseconds(250) && done < total) return;
    last = Clock::now();
    std::fprintf(stderr, "\rpacking: %s of %s", megabytes(done).c_str(), megabytes(total).c_str());
    if (done == total) std::fprintf(stderr, "\r%40s\r", "");
  };
}

// A make rule naming what the installer was made from. Its folders are there too, so that an
// added or removed file makes the rule run again. A name that the rule's syntax cannot hold (a
// control character), or that CMake's rewriting of the rule for Ninja garbles ('$', '\', quotes),
// is watched through its folder only.
bool fitsARule(const std::string& path) {
  return std::none_of(path.begin(), path.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '$' || c == '\\' || c == '"' || c == '\'';
  });
}

std::string escapedForMake(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    out += c;
  }
  return out;
}

// Written a path at a time, as the walk builds each one: held whole, the rule for a deep tree would
// take memory with the square of its depth.
bool writeDepfile(const fs::path& depfile, const fs::path& output, const Walk& walk) {
  std::FILE* out = std::fopen(utf8(depfile).c_str(), "wb");
  if (!out) return false;
  std::fputs((escapedForMake(utf8(output)) + ":").c_str(), out);
  auto watch = [&](const fs::path& path) {
    const std::string text = utf8(fs::absolute(path));
    if (fitsARule(text)) std::fputs((" \\\n  " + escapedForMake(text)).c_str(), out);
  };
  for (std::uint32_t folder = 0; folder < walk.folders.size(); ++folder) {
    watch(walk.folderPath(folder));
  }
  for (const Node& node : walk.nodes) {
    if (!node.isDir) watch(walk.sourceOf(node));
  }
  std::fputs("\n", out);
  const bool written = !std::ferror(out);  // the stream keeps a failed write's error
  return std::fclose(out) == 0 && written;
}

// The output must name a file: a folder there would fail only once everything was packed.
std::optional<std::string> folderForOutput(const fs::path& output) {
  std::error_code ec;
  const bool isFolder = fs::is_directory(output, ec);
  const fs::path name = output.filename();
  if (!isFolder && !name.empty() && name != "." && name != "..") return std::nullopt;
  return quoted(output) + (isFolder ? ": is a folder" : ": names a folder") +
         "; give the installer's file name, for example " + quoted(output / "MyPatch.exe");
}

int run(const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  const fs::file_status patch = fs::status(options.patch, ec);
  if (!fs::exists(patch)) {
    printError(quoted(options.patch) + ": " + (ec ? ec.message() : std::string("no such folder")));
    return 1;
  }
  if (!fs::is_directory(patch)) {
    printError(quoted(options.patch) + ": not a folder");
    return 1;
  }
  if (auto folder = folderForOutput(options.output)) {
    printError(*folder);
    return 1;
  }
  if (liesInside(options.output, options.patch)) {
    printError(quoted(options.output) + ": lies inside the patch folder " + quoted(options.patch) +
               ", which would then carry it; write it elsewhere");
    return 1;
  }
  const fs::path stubPath = options.stub.empty() ? defaultStub() : options.stub;
  auto stub = readStub(stubPath);
  if (!stub) {
    printError(stub.error().message());
    return 1;
  }
  Walk walk = walkPatch(options.patch);
  if (printFindings(walk.findings, options.allowUnsafe)) return 1;
  auto choices = choicesFor(options.undo, options.output, options.game, walk);
  if (!choices) {
    printError(choices.error().message());
    return 1;
  }
  std::uint64_t total = 0;
  for (const Node& node : walk.nodes) total += node.size;
  auto written = writeInstaller(*stub, stubPath, walk, *choices, options.effort, options.output,
                                progressLine(total));
  if (!written) {
    printError(written.error().message());
    return 1;
  }
  if (!options.depfile.empty() && !writeDepfile(options.depfile, options.output, walk)) {
    printError(quoted(options.depfile) + ": cannot be written");
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", took.count());
  say(stdout, "pack_installer: wrote " + quoted(options.output) + ": " + filesText(written->files) +
                  ", " + megabytes(written->bytes) + ", in " + seconds + "\n");
  return 0;
}

}  // namespace
}  // namespace installer::packing

#ifdef _WIN32
// The wide entry point: names reach the program as UTF-16, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  using namespace installer::packing;
  // Letter case is compared as Windows does, for every script, where the machine can.
  std::setlocale(LC_CTYPE, "C.UTF-8");
#ifndef _WIN32
  // Past a file-size limit a write must fail, so that the temporary file is removed.
  signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<fs::path> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), fs::path("--help")) != args.end()) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  if (std::find(args.begin(), args.end(), fs::path("--version")) != args.end()) {
    std::printf("pack_installer %s (payload format %u)\n", PACK_INSTALLER_VERSION,
                installer::kPayloadVersion);
    return 0;
  }
  auto options = parse(args);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return run(*options);
}
