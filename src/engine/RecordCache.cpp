#include "engine/RecordCache.h"

#include <cstdlib>

#include "engine/Engine.h"

namespace korvan::records {

__thread ThreadCache t_cache;

namespace {

void Empty(ThreadCache& cache) noexcept {
    for (int k = 0; k < kKinds; ++k) {
        while (FreeBlock* b = cache.head[k]) {
            cache.head[k] = b->next;
            std::free(b);
        }
        cache.count[k] = 0;
    }
    cache.registered = false;
}

// A thread's exit, or the library's unload on the unloading thread, gives
// its blocks back to the heap.
engine::ThreadExitRelease g_release([](void* cache) { Empty(*static_cast<ThreadCache*>(cache)); });

// Keeps the thread's blocks only once its exit will give them back.
bool Register(ThreadCache& cache) noexcept {
    if (!g_release.Register(&cache)) return false;
    cache.registered = true;
    return true;
}

}  // namespace

void* AllocateFromHeap(size_t size) noexcept {
#if defined(KORVAN_FAULT_INJECTION) || defined(KORVAN_ALLOCATION_SEAM)
    if (engine::fault::AllocationFails(size)) return nullptr;  // the tests' allocation seam
#endif
    return std::malloc(size < sizeof(FreeBlock) ? sizeof(FreeBlock) : size);
}

void ReleaseToHeapOrKeep(Kind kind, void* block) noexcept {
    if (block == nullptr) return;
    ThreadCache& cache = t_cache;
    if (cache.count[kind] < kKeep && (cache.registered || Register(cache))) {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = cache.head[kind];
        cache.head[kind] = b;
        ++cache.count[kind];
        return;
    }
    std::free(block);
}

}  // namespace korvan::records
