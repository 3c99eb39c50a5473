#pragma once

// Finding the payload that the packing tool appended to an installer stub, and checking it before
// anything trusts it.

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "common/payload/tree.h"

namespace installer {

// The tree appended to an installer's file of `fileSize` bytes, found through the trailer at its
// end (before the certificate table of a signed Windows file) and checked against the trailer's
// checksum and for being well formed. Nothing when the file carries no tree of this format, or a
// damaged one (a truncated file, a bare stub, a changed byte anywhere but in the contents, whose
// hashes the table holds). Fails only when `read` fails. Memory: the table, the frames and the
// names, and a piece of 64 KB.
Result<std::optional<PatchTree>> appendedTree(std::uint64_t fileSize, const FileReader& read);

// Whether the file ends in a payload's trailer (before the certificate table of a signed Windows
// file), of any format: what every version of the packing tool ends an installer with. Fails only
// when `read` fails.
Result<bool> endsInPayloadTrailer(std::uint64_t fileSize, const FileReader& read);

}  // namespace installer
