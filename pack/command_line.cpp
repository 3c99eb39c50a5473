#include "pack/command_line.h"

#include <string>

#include "common/platform/platform.h"
#include "pack/path_text.h"

namespace installer::packing {

const char* const kUsage =
    "usage: pack_installer <patch folder> [<output installer>] [--stub <file>] "
    "[--quick] [--allow-unsafe-names] [--undo] [--game <folder>]\n";

const char* const kHelp =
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

namespace {

// Where the option `arg` keeps its text, if it is one of the identity's texts.
std::optional<std::string>* identityText(Identity& identity, const fs::path& arg) {
  if (arg == "--name") return &identity.name;
  if (arg == "--team") return &identity.team;
  if (arg == "--version") return &identity.version;
  if (arg == "--description") return &identity.description;
  return nullptr;
}

}  // namespace

std::optional<Options> parseArguments(const std::vector<fs::path>& args) {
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

// No Windows name holds a quote, so one in an argument that names a file is always that mistake;
// the identity's texts (a patch named "Spring", say) may hold one.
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

}  // namespace installer::packing
