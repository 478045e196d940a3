#include "node/RecordCache.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>

#include "engine/Engine.h"

namespace korvan::records {

__thread ThreadCache t_cache;

namespace {

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
std::atomic<bool> g_keyMade{false};
std::atomic<bool> g_unloading{false};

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

void EmptyAtThreadExit(void* cache) { Empty(*static_cast<ThreadCache*>(cache)); }

void MakeKey() { g_keyMade.store(pthread_key_create(&g_key, &EmptyAtThreadExit) == 0); }

// Keeps the thread's blocks only once its exit will give them back.
bool Register(ThreadCache& cache) noexcept {
    if (g_unloading.load()) return false;
    pthread_once(&g_keyOnce, &MakeKey);
    if (!g_keyMade.load() || pthread_setspecific(g_key, &cache) != 0) return false;
    cache.registered = true;
    return true;
}

// When the library is unloaded (or the process ends): the calling thread's
// blocks go back to the heap, and the key goes, so that no thread's exit
// calls into a library that is no longer there. Threads still running keep
// what little they hold.
struct Unload {
    ~Unload() {
        g_unloading.store(true);
        Empty(t_cache);
        if (g_keyMade.exchange(false)) pthread_key_delete(g_key);
    }
} g_unload;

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
