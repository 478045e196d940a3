// Memory for the small objects made and dropped at the rate a host steps.
// Every node a walk, a lookup or an indexed access hands out is a new
// handle with a record of its own, and every GetChilds a new list record and
// child list; the heap's allocator is a fair part of that step. Freed blocks
// of each kind wait in a small per-thread cache for the next one made on
// that thread instead.
//
// Taking a block from the cache and giving one back are inline: they are a
// few instructions, against a call that costs as much again.
#ifndef KORVAN_ENGINE_RECORD_CACHE_H
#define KORVAN_ENGINE_RECORD_CACHE_H

#include <cstddef>
#include <new>

namespace korvan::records {

enum Kind { kNodeRecord, kListRecord, kChildList, kKinds };

// How many freed blocks of each kind one thread keeps: enough for the
// handles and lists a loop makes and drops at each step, little enough that
// a thread holds at most some ten kilobytes.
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

namespace korvan {

// A base that gives a class its blocks from the cache above. The plain forms
// throw std::bad_alloc when the heap has nothing left, the nothrow forms
// give nullptr.
template <records::Kind K>
struct CachedRecord {
    static void* operator new(size_t size) {
        if (void* p = records::Allocate(K, size)) return p;
        throw std::bad_alloc();
    }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept { return records::Allocate(K, size); }
    static void operator delete(void* p) noexcept { records::Release(K, p); }
    static void operator delete(void* p, const std::nothrow_t&) noexcept { records::Release(K, p); }
};

}  // namespace korvan

#endif
