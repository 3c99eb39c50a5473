#include "installer/log/image.h"

namespace installer::log {

// GCC's libbacktrace finds out by itself where the executable and each shared library were
// loaded, and reads the line information of all of them.
std::optional<std::uintptr_t> describedAddress(std::uintptr_t address) { return address; }

}  // namespace installer::log
