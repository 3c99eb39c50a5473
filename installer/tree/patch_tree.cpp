#include "tree/tree.h"

// Defined by the assembly source the packer writes for each executable.
extern "C" {
extern const unsigned char patch_tree_base[];
extern const installer::PackedEntry patch_tree_entries[];
extern const std::uint64_t patch_tree_entry_count;
extern const std::uint64_t patch_tree_size;
extern const std::uint64_t patch_tree_checksum;
}

namespace installer {

// Only addresses: building the tree at start-up reads nothing of the payload.
constinit const PatchTree patchTree(patch_tree_base, patch_tree_entries, &patch_tree_entry_count,
                                    &patch_tree_size, &patch_tree_checksum);

}  // namespace installer
