#pragma once

// The running executable as its line information describes it. Each platform has its own source
// file; the build picks one.

#include <cstdint>
#include <optional>

namespace installer::log {

// The address under which the line information describes the code at `address` of this process;
// none when it does not describe that code.
std::optional<std::uintptr_t> describedAddress(std::uintptr_t address);

}  // namespace installer::log
