#include "installer/own_tree.h"

#include "common/payload/format.h"

namespace installer {

// The stub's mark: the packing tool looks for it, in a section of its own, before it appends a
// payload. Kept in the executable although nothing reads it at run time: on Linux by `retain`,
// on Windows, where GCC ignores that, by the link's script (program.ld).
#ifdef _WIN32
[[gnu::used, gnu::section(".pistub")]]
#else
[[gnu::used, gnu::retain, gnu::section(".pistub")]]
#endif
constexpr char kStubMarkInImage[] = "patch installer stub, payload format 6";
static_assert(std::string_view(kStubMarkInImage) == kStubMark);

PatchTree patchTree;

}  // namespace installer
