#pragma once

// What the installer says, as the tests expect it: its records with the time masked, and the
// stacks of failure records summed up.

#include <filesystem>
#include <string>

#include "common/platform/platform.h"

namespace installer::harness {

inline const std::string kSeparator(1, platform::kPathStyle.separator);

// The output with each record's time as "TIME".
std::string masked(const std::string& output);

// The masked output with each stack text summed up as "STACK", then " | function file" for
// each frame down to main: the start-up frames below main differ from system to system.
std::string shown(const std::string& output);

std::string info(const std::string& text);
std::string error(const std::string& text);

inline const std::string kPrompt = info("Press any key to exit...");
inline const std::string kSuccess = info("pathch installation completed successfully!") + kPrompt;

// What shown() makes of a run that failed `levels` deep in the walk: the failure record, whose
// first line ends with the error's message and one space, its stack, and the exit prompt.
std::string failedAt(const std::string& record, int levels);

// A successful install of `installer`, which wrote its restore installer.
std::string installedWithRestore(const std::filesystem::path& installer);

inline const std::string kRestored =
    info("Restore completed successfully: the game's files are as before the patch.") + kPrompt;

}  // namespace installer::harness
