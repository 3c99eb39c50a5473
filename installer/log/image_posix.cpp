#include "installer/log/function_name.h"
#include "installer/log/image.h"

namespace installer::log {

// GCC's libbacktrace finds out by itself where the executable and each shared library were
// loaded, and reads the line information of all of them.
std::optional<std::uintptr_t> describedAddress(std::uintptr_t address) { return address; }

std::string shownName(std::string_view recorded) { return functionName(recorded); }

}  // namespace installer::log
