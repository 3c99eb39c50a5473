#pragma once

// The tool's command line: what it is asked to do, and the texts that say how to ask.

#include <filesystem>
#include <optional>
#include <vector>

#include "common/error.h"
#include "pack/compression.h"
#include "pack/stub/identity.h"

namespace installer::packing {

namespace fs = std::filesystem;

extern const char* const kUsage;
extern const char* const kHelp;

struct Options {
  fs::path patch;
  std::optional<fs::path> output, stub, depfile, game;
  Identity identity;
  bool allowUnsafe = false, allowRuntimeFiles = false, undo = false;
  Effort effort = Effort::Release;
};

// Nothing when the arguments are not understood; then the usage is shown.
std::optional<Options> parseArguments(const std::vector<fs::path>& args);

// Windows reads \" as a quote that belongs to the argument, so a quoted folder that ends in a
// backslash ("C:\My Patch\") arrives with the closing quote in its name, and swallows what
// follows it. Checked before the arguments are parsed, as the quote has swallowed the ones that
// followed it.
Result<> checkQuotes(const std::vector<fs::path>& args);

// An empty argument (a variable that was not set, say) would name the working folder or nothing.
Result<> checkNoneEmpty(const Options& options);

}  // namespace installer::packing
