// State a thread keeps for itself between calls (freed node records, open
// converters) that has to be let go of when the thread ends, or when the
// library is unloaded first. The release at a thread's exit runs through a
// pthread key; every registered state is also on a list, so that unloading
// the library releases the state of every thread that still lives, not only
// the unloading thread's, and deletes the key, so that no thread's exit
// calls into code that is gone. A fork waits until no thread is between
// registering and releasing. The state itself stays trivially destructible,
// so that it keeps nothing from unloading.
#ifndef KORVAN_ENGINE_THREAD_EXIT_H
#define KORVAN_ENGINE_THREAD_EXIT_H

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace korvan::engine {

// One per kind of state, at namespace scope: constant-initialised, so it
// can be used from any point of start-up; its destruction is the unload.
class ThreadExitRelease {
public:
    constexpr explicit ThreadExitRelease(void (*release)(void* state)) noexcept : m_release(release) {}
    ~ThreadExitRelease();
    ThreadExitRelease(const ThreadExitRelease&) = delete;
    ThreadExitRelease& operator=(const ThreadExitRelease&) = delete;

    // Arranges for release(state) at the calling thread's exit, or at the
    // unload if that comes first. False when that cannot be arranged (no
    // key or memory to be had, or the library is being unloaded): the
    // caller then keeps nothing past the call.
    bool Register(void* state) noexcept;

private:
    // One registered state, on the list and as the thread's key value.
    struct Registration {
        ThreadExitRelease* owner;
        void* state;
        Registration* prev;
        Registration* next;
    };
    enum KeyState { kNotYet, kMade, kNone };
    bool MakeKey() noexcept;
    static void AtThreadExit(void* value) noexcept;  // the ending thread's Registration
    static void BeforeFork() noexcept;
    static void AfterFork() noexcept;
    void Unlink(Registration* registration) noexcept;

    void (*m_release)(void*);
    pthread_key_t m_key{};
    std::atomic<int> m_keyState{kNotYet};
    std::mutex m_lock;  // the key's making, the list and m_unloading
    bool m_unloading = false;
    Registration* m_registered = nullptr;
};

}  // namespace korvan::engine

#endif
