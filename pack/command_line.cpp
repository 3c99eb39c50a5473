/*
 * Turns the tool's argument list into Options and builds the texts that describe it.
 * parseArguments matches each argument against the kOptions table, lets an option with a value
 * consume the next argument through its set function, and gathers the rest as items that placed
 * assigns to the patch folder and output. usage builds its synopsis from the same table, while
 * kHelp is written by hand. checkQuotes reads the raw arguments and checkNoneEmpty the parsed
 * Options.
 */
#include "pack/command_line.h"

#include <string>

#include "common/platform/platform.h"
#include "pack/path_text.h"

namespace installer::packing {

// usage() follows kOptions on its own, but this text does not: an option added to the table needs
// its lines here too.
const char* const kHelp =
    "Makes a player's installer: the installer stub with the patch folder's tree appended.\n"
    "\n"
    "  <patch folder>        laid out like the game folder (www/data/..., www/img/...)\n"
    "  <output installer>    the file to make, for example MyPatch.exe, by default\n"
    "                        <patch folder>.exe beside the patch folder; an installer there\n"
    "                        is replaced, any other file never\n"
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
    "  --game <folder>       your copy of the game the patch is made for, without the patch\n"
    "                        (Game.exe beside www): the installer refuses a game whose files\n"
    "                        the patch replaces differ from it\n"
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

// One row per option; a null value marks a switch, whose set receives an empty path.
struct Option {
  const char* name;
  const char* value;  // what follows it, as the usage shows it; none for a switch
  // Read only by checkQuotes, which skips the argument after such an option.
  bool isText;        // its value is text to show, not a file's name
  // Every value arrives as a path, and text options convert it with utf8, so one pointer type
  // serves both kinds.
  void (*set)(Options& options, const fs::path& value);
};

// The order here is the order usage lists the options in; lambdas without captures convert to the
// function pointer.
const Option kOptions[] = {
    {"--stub", "<file>", false, [](Options& o, const fs::path& v) { o.stub = v; }},
    {"--quick", nullptr, false, [](Options& o, const fs::path&) { o.effort = Effort::Quick; }},
    {"--allow-unsafe-names", nullptr, false,
     [](Options& o, const fs::path&) { o.allowUnsafe = true; }},
    {"--allow-runtime-files", nullptr, false,
     [](Options& o, const fs::path&) { o.allowRuntimeFiles = true; }},
    {"--undo", nullptr, false, [](Options& o, const fs::path&) { o.undo = true; }},
    {"--game", "<folder>", false, [](Options& o, const fs::path& v) { o.game = v; }},
    {"--depfile", "<file>", false, [](Options& o, const fs::path& v) { o.depfile = v; }},
    {"--icon", "<file.ico>", false, [](Options& o, const fs::path& v) { o.identity.icon = v; }},
    {"--name", "<patch name>", true,
     [](Options& o, const fs::path& v) { o.identity.name = utf8(v); }},
    {"--team", "<team>", true, [](Options& o, const fs::path& v) { o.identity.team = utf8(v); }},
    {"--version", "<version>", true,
     [](Options& o, const fs::path& v) { o.identity.version = utf8(v); }},
    {"--description", "<text>", true,
     [](Options& o, const fs::path& v) { o.identity.description = utf8(v); }},
};

// Matches the whole argument exactly, so "--Quick" or "--stub=x" is not found, and parseArguments
// then refuses it for starting with "--".
const Option* optionNamed(const fs::path& arg) {
  for (const Option& option : kOptions) {
    if (arg == option.name) return &option;
  }
  return nullptr;
}

// A name with spaces left unquoted arrives as several items, the commonest way to give too many.
Result<Options> placed(Options options, const std::vector<fs::path>& items, bool fromExplorer) {
  // Reached when only options were given.
  if (items.empty()) return fail("no patch folder given: name the folder to pack first");
  if (items.size() > 2 && !fromExplorer) {
    return fail("the argument " + shownPath(items[2]) +
                " is one too many: give the patch folder and at most the output installer, and "
                "put quotes around a name with spaces");
  }
  options.patch = items[0];
  // Output is set only for exactly two items: from Explorer, three dropped items leave it unset,
  // with patch as the first and all three in dropped.
  if (items.size() == 2) options.output = items[1];
  if (items.size() >= 2 && fromExplorer) options.dropped = items;
  return options;
}

}  // namespace

std::string usage() {
  std::string text = "usage: pack_installer <patch folder> [<output installer>]";
  // Index where the current line starts; width is counted from there, the 8-space indent included.
  std::size_t lineStart = 0;
  for (const Option& option : kOptions) {
    const std::string word = std::string(" [") + option.name +
                             (option.value ? std::string(" ") + option.value : "") + "]";
    if (text.size() - lineStart + word.size() > 80) {
      text += "\n        ";
      // Points just past the newline, at the start of the indent.
      lineStart = text.size() - 8;
    }
    text += word;
  }
  return text + "\n       pack_installer --help | --version\n";
}

Result<Options> parseArguments(const std::vector<fs::path>& args, bool fromExplorer) {
  Options options;
  std::vector<fs::path> items;
  for (size_t i = 0; i < args.size(); ++i) {
    const Option* option = optionNamed(args[i]);
    // An argument starting with "--" is never taken as a folder or output, so a folder named that
    // way cannot be given.
    if (!option && utf8(args[i]).starts_with("--"))
      return fail(utf8(args[i]) + ": not an option of pack_installer; each one is listed below");
    if (!option) {
      items.push_back(args[i]);
      continue;
    }
    // An option where the value should be means that the value was left out.
    if (option->value && (i + 1 == args.size() || optionNamed(args[i + 1])))
      return fail(std::string(option->name) + " needs its value after it: " + option->name + " " +
                  option->value);
    // The value is consumed with ++i, so the loop does not treat it as an item.
    option->set(options, option->value ? args[++i] : fs::path());
  }
  return placed(std::move(options), items, fromExplorer);
}

// No Windows name holds a quote, so one in an argument that names a file is always that mistake;
// the identity's texts (a patch named "Spring", say) may hold one.
Result<> checkQuotes(const std::vector<fs::path>& args) {
  // Checked only where the platform's paths have drives; elsewhere every argument passes.
  if (!platform::kPathStyle.hasDrives) return {};
  for (size_t i = 0; i < args.size(); ++i) {
    // The argument after a text option is its value, which may hold a quote.
    const Option* before = i > 0 ? optionNamed(args[i - 1]) : nullptr;
    if (before && before->isText) continue;
    const std::string text = utf8(args[i]);
    const size_t quote = text.find('"');
    if (quote == std::string::npos) continue;
    // From the shell text "C:\My Patch\" MyPatch.exe the argument is C:\My Patch" MyPatch.exe, and
    // the advice given is "C:\My Patch".
    return fail("the argument " + text +
                " holds a quote: Windows takes \\\" at the end of a quoted folder for a quote in "
                "its name; write \"" +
                text.substr(0, quote) + "\" without the last \\");
  }
  return {};
}

Result<> checkNoneEmpty(const Options& options) {
  // The patch path is wrapped in an optional that is always set, so an empty patch folder is
  // caught like the optional ones.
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
  // Fails on the first empty one in this order, so only one is named at a time.
  for (const Given& g : given) {
    if (g.value && g.value->empty())
      return fail(std::string("an empty argument ") + g.where + "; " + g.what);
  }
  return {};
}

}  // namespace installer::packing
