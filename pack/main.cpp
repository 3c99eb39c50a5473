// pack_installer: makes a player's installer from a patch folder and an installer stub, by
// appending the packed tree to the stub. It checks every entry for names that would not install
// as meant on a player's machine and names them all, streams the files, and writes the installer
// through a temporary file, so that a failed run leaves no half installer. A folder dropped on it
// makes "<folder name>.exe" beside the folder.

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/payload/format.h"
#include "common/platform/platform.h"
#include "pack/layout.h"
#include "pack/output_platform.h"
#include "pack/payload_writer.h"
#include "pack/source_file.h"
#include "pack/stub/stub_image.h"
#include "pack/stub/stub_resources.h"
#include "pack/walk.h"

namespace installer::packing {
namespace {

constexpr const char* kUsage =
    "usage: pack_installer <patch folder> [<output installer>] [--stub <file>] "
    "[--quick] [--allow-unsafe-names] [--undo] [--game <folder>]\n";

constexpr const char* kHelp =
    "Makes a player's installer: the installer stub with the patch folder's tree appended.\n"
    "\n"
    "  <patch folder>        laid out like the game folder (www/data/..., www/img/...)\n"
    "  <output installer>    the file to make, for example MyPatch.exe; replaced if it exists;\n"
    "                        by default <patch folder>.exe beside the patch folder\n"
    "  --stub <file>         the stub to build on; by default installer_stub.exe beside this\n"
    "                        program, else installer_stub\n"
    "  --quick               compress less: a larger installer, made in about the time of a\n"
    "                        copy, for trying a patch out\n"
    "  --allow-unsafe-names  warn about entries that would not install as meant on a player's\n"
    "                        machine, instead of refusing them\n"
    "  --allow-runtime-files let the game's own program and runtime (Game.exe, its DLLs and\n"
    "                        .pak files) in, with a warning, to replace the players' copies; a\n"
    "                        player's saves never go in\n"
    "  --undo                the installer first writes beside the game a restore installer\n"
    "                        (\"Restore <output name>\") that puts back the files it replaces\n"
    "                        and removes the ones it adds\n"
    "  --game <folder>       your copy of the game the patch is made for: the installer\n"
    "                        refuses a game whose files the patch replaces differ from it\n"
    "  --depfile <file>      also write the files and folders packed, as a make rule (for\n"
    "                        build systems)\n"
    "\n"
    "The Windows installer's own icon and the names its Properties show (by default the\n"
    "project's own):\n"
    "  --icon <file.ico>     the icon Explorer shows for the installer\n"
    "  --name <patch name>   the product's name, such as \"My Game English Patch\"\n"
    "  --team <team>         the company's name, also in the copyright line\n"
    "  --version <version>   one to four numbers joined by dots, such as 1.2 or 1.2.3\n"
    "  --description <text>  the file's description; by default the patch name\n"
    "\n"
    "  --help, --version     this text, or alone the tool's own version\n";

struct Options {
  fs::path patch;
  std::optional<fs::path> output, stub, depfile, game;
  Identity identity;
  bool allowUnsafe = false, allowRuntimeFiles = false, undo = false;
  Effort effort = Effort::Release;
};

void printError(const std::string& text) {
  platform::writeStderr("pack_installer: error: " + text + "\n");
}

// Where the option `arg` keeps its text, if it is one of the identity's texts.
std::optional<std::string>* identityText(Identity& identity, const fs::path& arg) {
  if (arg == "--name") return &identity.name;
  if (arg == "--team") return &identity.team;
  if (arg == "--version") return &identity.version;
  if (arg == "--description") return &identity.description;
  return nullptr;
}

// Nothing when the arguments are not understood; then the usage is shown.
std::optional<Options> parse(const std::vector<fs::path>& args) {
  Options options;
  std::vector<fs::path> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const fs::path& arg = args[i];
    if (arg == "--allow-unsafe-names") {
      options.allowUnsafe = true;
    } else if (arg == "--allow-runtime-files") {
      options.allowRuntimeFiles = true;
    } else if (arg == "--quick") {
      options.effort = Effort::Quick;
    } else if (arg == "--undo") {
      options.undo = true;
    } else if (arg == "--game" && i + 1 < args.size()) {
      options.game = args[++i];
    } else if ((arg == "--stub" || arg == "--depfile") && i + 1 < args.size()) {
      (arg == "--stub" ? options.stub : options.depfile) = args[++i];
    } else if (arg == "--icon" && i + 1 < args.size()) {
      options.identity.icon = args[++i];
    } else if (auto* text = identityText(options.identity, arg); text && i + 1 < args.size()) {
      *text = utf8(args[++i]);
    } else if (utf8(arg).starts_with("--")) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return std::nullopt;
  options.patch = positional[0];
  if (positional.size() == 2) options.output = positional[1];
  return options;
}

// Windows reads \" as a quote that belongs to the argument, so a quoted folder that ends in a
// backslash ("C:\My Patch\") arrives with the closing quote in its name, and swallows what
// follows it. No Windows name holds a quote, so one in an argument that names a file is always
// that mistake; the identity's texts (a patch named "Spring", say) may hold one.
Result<> checkQuotes(const std::vector<fs::path>& args) {
  if (!platform::kPathStyle.hasDrives) return {};
  Identity texts;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && identityText(texts, args[i - 1])) continue;
    const std::string text = utf8(args[i]);
    const size_t quote = text.find('"');
    if (quote == std::string::npos) continue;
    return fail("the argument " + text +
                " holds a quote: Windows takes \\\" at the end of a quoted folder for a quote in "
                "its name; write \"" +
                text.substr(0, quote) + "\" without the last \\");
  }
  return {};
}

// An empty argument (a variable that was not set, say) would name the working folder or nothing.
Result<> checkNoneEmpty(const Options& options) {
  struct Given {
    std::optional<fs::path> value;
    const char* where;
    const char* what;
  };
  const Given given[] = {
      {options.patch, "where the patch folder goes", "give the folder to pack"},
      {options.output, "where the output installer goes",
       "give the installer's file name, for example MyPatch.exe"},
      {options.stub, "after --stub",
       "give the stub's file, or leave --stub out for installer_stub.exe beside pack_installer"},
      {options.depfile, "after --depfile", "give the file to write the rule to"},
      {options.game, "after --game", "give the folder of your copy of the game"},
  };
  for (const Given& g : given) {
    if (g.value && g.value->empty())
      return fail(std::string("an empty argument ") + g.where + "; " + g.what);
  }
  return {};
}

Result<> checkPatch(const fs::path& patch) {
  std::error_code ec;
  const fs::file_status status = fs::status(patch, ec);
  if (!fs::exists(status))
    return fail(shownPath(patch) + ": " + (ec ? ec.message() : std::string("no such folder")));
  if (!fs::is_directory(status)) return fail(shownPath(patch) + ": not a folder");
  return {};
}

// What a folder dropped on the tool makes: "<folder name>.exe" beside the folder (from a Linux
// stub "<folder name>-installer", as that name is the folder's own), by its full path, as the
// working folder of a drop is no folder the team chose.
Result<fs::path> installerBeside(const fs::path& patch, StubKind kind) {
  std::error_code ec;
  fs::path folder = fs::absolute(patch, ec).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // it ended in a separator
  if (ec || folder.filename().empty()) {
    return fail(shownPath(patch) +
                ": has no name to give the installer; give the output installer "
                "too: pack_installer <patch folder> <output installer>");
  }
  fs::path name = folder.filename();
  name += kind == StubKind::Windows ? ".exe" : "-installer";
  return folder.parent_path() / name;
}

// The output must name a file in a folder that is there: anything else would fail only once
// everything was packed.
Result<> checkOutput(const fs::path& output, const fs::path& patch) {
  std::error_code ec;
  const bool isFolder = fs::is_directory(output, ec);
  const fs::path name = output.filename();
  if (isFolder || name.empty() || name == "." || name == "..") {
    return fail(shownPath(output) + (isFolder ? ": is a folder" : ": names a folder") +
                "; give the installer's file name, for example " +
                shownPath(output / "MyPatch.exe"));
  }
  // The installer must not land in the folder it is made from: a later run would pack it.
  const fs::path inside = fs::weakly_canonical(fs::absolute(output), ec);
  const fs::path root = fs::weakly_canonical(fs::absolute(patch), ec);
  auto mismatch = std::mismatch(root.begin(), root.end(), inside.begin(), inside.end());
  if (mismatch.first == root.end() ||
      (std::next(mismatch.first) == root.end() && mismatch.first->empty())) {
    return fail(shownPath(output) + ": lies inside the patch folder " + shownPath(patch) +
                ", which would then carry it; write it elsewhere");
  }
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    return fail(shownPath(output) + ": there is no folder " + shownPath(folder) +
                " to write it in; make the folder first, or write the installer elsewhere");
  }
  return {};
}

// This program's own file, its links followed, so that its folder is the kit's.
fs::path ownFile() {
  const fs::path own = pathOf(platform::executableFile());
  std::error_code ec;
  const fs::path target = fs::read_symlink(own, ec);
  return ec ? own : target;
}

// The stub in the kit's folder, beside this program.
Result<fs::path> defaultStub() {
  const fs::path folder = ownFile().parent_path();
  for (const char* name : {"installer_stub.exe", "installer_stub"}) {
    std::error_code ec;
    if (fs::exists(folder / name, ec)) return folder / name;
  }
  return fail("no installer_stub.exe beside pack_installer in " + shownPath(folder) +
              ": put the kit's installer_stub.exe there, or give a stub with --stub <file>");
}

// Writing over a stub (the one given, or the kit's beside this program) or over this program
// would spoil every later pack.
Result<> checkNotTheKit(const fs::path& output, const fs::path& stub) {
  struct Kept {
    fs::path file;
    const char* what;
  };
  const auto kitStub = defaultStub();
  const Kept kept[] = {{stub, "the installer stub"},
                       {kitStub ? *kitStub : stub, "the installer stub"},
                       {ownFile(), "pack_installer itself"}};
  for (const Kept& k : kept) {
    std::error_code ec;
    if (fs::equivalent(output, k.file, ec)) {
      return fail(shownPath(output) + ": is " + k.what +
                  ", which every installer is made with; name the installer otherwise, for "
                  "example MyPatch.exe");
    }
  }
  return {};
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
    platform::writeStderr(std::string("pack_installer: ") + (error ? "error" : "warning") + ": " +
                          shownPath(f.path) + ": " + f.reason + "\n");
  }
  if (!unsafeEntries.empty()) {
    platform::writeStderr("pack_installer: " + std::to_string(unsafeEntries.size()) +
                          (unsafeEntries.size() == 1 ? " entry" : " entries") +
                          " would not install as meant on a player's machine; to build anyway, "
                          "pass --allow-unsafe-names\n");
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

// A line on the terminal that shows how far a long run has come, redrawn a few times a second.
Progress progressLine(std::uint64_t total) {
  if (!platform::stderrIsTerminal()) return nullptr;
  using Clock = std::chrono::steady_clock;
  return [total, last = Clock::now()](std::uint64_t done) mutable {
    if (Clock::now() - last < std::chrono::milliseconds(250) && done < total) return;
    last = Clock::now();
    platform::writeStderr("\rpacking: " + megabytes(done) + " of " + megabytes(total));
    if (done == total) platform::writeStderr("\r" + std::string(40, ' ') + "\r");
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
  std::FILE* out = openFile(depfile, true);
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

// What the checks leave the run to work with.
struct Inputs {
  fs::path output, stubPath;
  std::vector<char> stub;
};

// The output's name against the stub's platform: a refusal fails, a warning is shown.
Result<> checkOutputName(StubKind kind, const fs::path& output, const fs::path& stub) {
  auto problem = outputNameProblem(kind, output, stub);
  if (!problem) return {};
  if (problem->refused) return fail(problem->text);
  platform::writeStderr("pack_installer: warning: " + problem->text + "\n");
  return {};
}

// Each check meets one mistake a team makes, and says what to do instead.
Result<Inputs> checkedInputs(const Options& options) {
  Inputs inputs;
  if (auto checked = checkNoneEmpty(options); !checked) return std::unexpected(checked.error());
  if (auto checked = checkPatch(options.patch); !checked) return std::unexpected(checked.error());
  auto stubPath = options.stub ? Result<fs::path>(*options.stub) : defaultStub();
  if (!stubPath) return std::unexpected(stubPath.error());
  inputs.stubPath = *stubPath;
  auto stub = readStub(inputs.stubPath);
  if (!stub) return std::unexpected(stub.error());
  const StubKind kind = stub->kind;
  auto output =
      options.output ? Result<fs::path>(*options.output) : installerBeside(options.patch, kind);
  if (!output) return std::unexpected(output.error());
  inputs.output = *output;
  if (auto checked = checkOutput(inputs.output, options.patch); !checked)
    return std::unexpected(checked.error());
  if (auto checked = checkNotTheKit(inputs.output, inputs.stubPath); !checked)
    return std::unexpected(checked.error());
  if (auto checked = checkOutputName(kind, inputs.output, inputs.stubPath); !checked)
    return std::unexpected(checked.error());
  auto bytes = stubFor(std::move(*stub), inputs.stubPath, options.identity, inputs.output);
  if (!bytes) return std::unexpected(bytes.error());
  inputs.stub = std::move(*bytes);
  return inputs;
}

int run(const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  auto inputs = checkedInputs(options);
  if (!inputs) {
    printError(inputs.error().message());
    return 1;
  }
  Walk walk = walkPatch(options.patch);
  checkLayout(walk, options.allowRuntimeFiles);
  if (printFindings(walk.findings, options.allowUnsafe)) return 1;
  auto choices = choicesFor(options.undo, inputs->output, options.game.value_or(fs::path()), walk);
  if (!choices) {
    printError(choices.error().message());
    return 1;
  }
  std::uint64_t total = 0;
  for (const Node& node : walk.nodes) total += node.size;
  auto written = writeInstaller(inputs->stub, inputs->stubPath, walk, *choices, options.effort,
                                inputs->output, progressLine(total));
  if (!written) {
    printError(written.error().message());
    return 1;
  }
  if (options.depfile && !writeDepfile(*options.depfile, inputs->output, walk)) {
    printError(shownPath(*options.depfile) + ": cannot be written");
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", took.count());
  platform::writeStdout("pack_installer: wrote " + shownPath(inputs->output) + ": " +
                        filesText(written->files) + ", " + megabytes(written->bytes) + ", in " +
                        seconds + "\n");
  return 0;
}

// A double-click starts the tool with nothing to do, in a window of its own.
std::string howToUse() {
  const std::string tool = utf8(ownFile().filename());
  return "To make a player's installer, drop your patch folder (the one that holds www) onto " +
         tool + ".\nOr, in a command prompt: " + tool + " <patch folder> <output installer>; " +
         tool + " --help tells more.\n";
}

int packInstaller(const std::vector<fs::path>& args, bool ownConsole) {
  if (std::find(args.begin(), args.end(), fs::path("--help")) != args.end()) {
    platform::writeStdout(std::string(kUsage) + "\n" + kHelp);
    return 0;
  }
  // Alone, the tool's own version; followed by a value, the installer's (--version <version>).
  if (args == std::vector<fs::path>{"--version"}) {
    platform::writeStdout(std::string("pack_installer ") + PACK_INSTALLER_VERSION +
                          " (payload format " + std::to_string(kPayloadVersion) + ")\n");
    return 0;
  }
  if (args.empty() && ownConsole) {
    platform::writeStdout(howToUse());
    return 2;
  }
  // Before the arguments are read: the quote has swallowed the ones that followed it.
  if (auto quotes = checkQuotes(args); !quotes) {
    printError(quotes.error().message());
    return 1;
  }
  auto options = parse(args);
  if (!options) {
    platform::writeStderr(kUsage);
    return 2;
  }
  return run(*options);
}

}  // namespace
}  // namespace installer::packing

#ifdef _WIN32
// The wide entry point: names reach the program as UTF-16, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  using namespace installer;
  // Letter case is compared as Windows does, for every script, where the machine can.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  platform::prepareProcess();
  const std::vector<packing::fs::path> args(argv + 1, argv + argc);
  // A window of its own closes with the program, and what it said with it: it waits to be read,
  // after an error too. A console reads a line at a time, so the byte comes with Enter.
  const bool ownConsole = platform::ownsItsConsole();
  const int code = packing::packInstaller(args, ownConsole);
  if (ownConsole) {
    platform::writeStdout("Press Enter to close this window.");
    platform::waitForByte();
  }
  platform::exitProcess(code);
}
