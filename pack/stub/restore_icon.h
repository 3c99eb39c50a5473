#pragma once

// The restore installer's own icon, which the tool carries: the stub has no room to spare for an
// icon that only the restore installer shows.

#include <span>

namespace installer::packing {

// The bytes of pack/stub/restore.ico.
std::span<const unsigned char> restoreIcon();

}  // namespace installer::packing
