// Memory for handle records. Every node a walk, a lookup or an indexed
// access hands out is a new handle with a record of its own, made and
// dropped at the rate the host steps; the heap's allocator is a fair part
// of that step. Freed records of each kind wait in a small per-thread cache
// for the next handle made on that thread instead.
//
// Taking a block from the cache and giving one back are inline: they are a
// few instructions, against a call that costs as much again.
#ifndef KORVAN_NODE_RECORD_CACHE_H
#define KORVAN_NODE_RECORD_CACHE_H

#include <cstddef>

namespace korvan::records {

enum Kind { kNodeRecord, kListRecord, kKinds };

// How many freed blocks of each kind one thread keeps: enough for the
// handles a loop makes and drops at each step, little enough that a thread
// holds at most a few kilobytes.
constexpr unsigned kKeep = 64;

struct FreeBlock {
    FreeBlock* next;
};

// Plain data with no constructor or destructor (__thread rather than
// thread_local, so that other files reach it without a call that asks
// whether it needs initialising). It needs no thread exit handler of its
// own, which would keep the library loaded while any thread that used it
// lives: a thread's blocks go back to the heap when it ends through a key
// whose destructor goes with the library (RecordCache.cpp).
struct ThreadCache {
    FreeBlock* head[kKinds];
    unsigned count[kKinds];
    bool registered;  // the key's destructor will empty this cache
};
extern __thread ThreadCache t_cache;

// The heap's side, when the cache has no block to give or no room to take one.
void* AllocateFromHeap(size_t size) noexcept;
void ReleaseToHeapOrKeep(Kind kind, void* block) noexcept;

// A block of at least `size` bytes, or nullptr when the heap has none;
// `size` must be the same for every block of one kind.
inline void* Allocate(Kind kind, size_t size) noexcept {
    ThreadCache& cache = t_cache;
    if (FreeBlock* b = cache.head[kind]) {
        cache.head[kind] = b->next;
        --cache.count[kind];
        return b;
    }
    return AllocateFromHeap(size);
}

// Gives back a block from Allocate of the same kind; nullptr is ignored.
inline void Release(Kind kind, void* block) noexcept {
    ThreadCache& cache = t_cache;
    if (block != nullptr && cache.registered && cache.count[kind] < kKeep) {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = cache.head[kind];
        cache.head[kind] = b;
        ++cache.count[kind];
        return;
    }
    ReleaseToHeapOrKeep(kind, block);
}

}  // namespace korvan::records

#endif
