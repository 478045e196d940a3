// Memory for handle records. Every node a walk, a lookup or an indexed
// access hands out is a new handle with a record of its own, made and
// dropped at the rate the host steps; the heap's allocator is a fair part
// of that step. Freed records of each kind wait in a small per-thread cache
// for the next handle made on that thread instead.
#ifndef KORVAN_NODE_RECORD_CACHE_H
#define KORVAN_NODE_RECORD_CACHE_H

#include <cstddef>

namespace korvan::records {

enum Kind { kNodeRecord, kListRecord, kKinds };

// A block of at least `size` bytes, or nullptr when the heap has none;
// `size` must be the same for every block of one kind.
void* Allocate(Kind kind, size_t size) noexcept;
// Gives back a block from Allocate of the same kind; nullptr is ignored.
void Release(Kind kind, void* block) noexcept;

}  // namespace korvan::records

#endif
