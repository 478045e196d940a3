// State a thread keeps for itself between calls (freed node records, open
// converters) that the thread's exit has to let go of. The release runs
// through a pthread key; unloading the library deletes the key, so that no
// thread's exit calls into code that is gone, and releases the unloading
// thread's own state. Threads still running then keep theirs. The state
// itself stays trivially destructible, so that it keeps nothing from
// unloading.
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

    // Arranges for release(state) at the calling thread's exit. False when
    // that cannot be arranged (no key to be had, or the library is being
    // unloaded): the caller then keeps nothing past the call.
    bool Register(void* state) noexcept;

private:
    enum KeyState { kNotYet, kMade, kNone };
    bool MakeKey() noexcept;

    void (*m_release)(void*);
    pthread_key_t m_key{};
    std::atomic<int> m_keyState{kNotYet};
    std::atomic<bool> m_unloading{false};
    std::mutex m_making;
};

}  // namespace korvan::engine

#endif
