// Limits of one Ext2/3 tree build shared by the files of CExt2TreeBuilder: the block visits a
// build may make and the size of the chunks that keep the entry names. Private to the builder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ext2_build {

// Block visits (runs mapped, directory blocks walked) a build may make: this many per block of
// the file system, and a base that small file systems never reach.
const uint64_t kBudgetPerBlock = 16;
const uint64_t kBudgetBase = 1u << 20;

// Entry names are kept in chunks of this size, or of a large list's chunk size on a volume with
// many inodes; a name never spans two.
const size_t kNameChunkBytes = 64 * 1024;

} // namespace ext2_build
