#include "tree/tree.h"

namespace installer {

// The stub's mark: the packing tool looks for it before it appends a payload. Kept in the
// executable although nothing reads it at run time.
[[gnu::used]] constexpr char kStubMarkInImage[] = "patch installer stub, payload format 4";
static_assert(std::string_view(kStubMarkInImage) == kStubMark);

PatchTree patchTree;

}  // namespace installer
