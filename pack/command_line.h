#pragma once

// The tool's command line: what it is asked to do, and the texts that say how to ask.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "pack/compression.h"
#include "pack/stub/identity.h"

namespace installer::packing {

namespace fs = std::filesystem;

// The usage: every option, each with what follows it.
std::string usage();
extern const char* const kHelp;

struct Options {
  fs::path patch;
  std::optional<fs::path> output, stub, depfile, game;
  Identity identity;
  bool allowUnsafe = false, allowRuntimeFiles = false, undo = false;
  Effort effort = Effort::Release;
  // Every item given besides the options, where Explorer passed several dropped together (see
  // dropped_items.h); else empty.
  std::vector<fs::path> dropped;
};

// The options, and one folder and at most one output, or from Explorer (`fromExplorer`) any
// number of dropped items. Fails naming the option that is not one or lacks its value, or the
// item that is one too many; the caller then shows the usage.
Result<Options> parseArguments(const std::vector<fs::path>& args, bool fromExplorer);

// Windows reads \" as a quote that belongs to the argument, so a quoted folder that ends in a
// backslash ("C:\My Patch\") arrives with the closing quote in its name, and swallows what
// follows it. Checked before the arguments are parsed, as the quote has swallowed the ones that
// followed it.
Result<> checkQuotes(const std::vector<fs::path>& args);

// An empty argument (a variable that was not set, say) would name the working folder or nothing.
Result<> checkNoneEmpty(const Options& options);

}  // namespace installer::packing
