/*
 * Stores each thread's state under one pthread key, created at first registration, whose
 * destructor releases it.
 */
#include "engine/ThreadExit.h"

namespace korvan::engine {

bool ThreadExitRelease::MakeKey() noexcept {
    std::lock_guard<std::mutex> making(m_making);
    // Checked again under the lock, so racing threads create one key; failure is final.
    if (m_keyState.load() == kNotYet) m_keyState.store(pthread_key_create(&m_key, m_release) == 0 ? kMade : kNone);
    return m_keyState.load() == kMade;
}

bool ThreadExitRelease::Register(void* state) noexcept {
    if (m_unloading.load()) return false;
    if (m_keyState.load() != kMade && !MakeKey()) return false;
    return pthread_setspecific(m_key, state) == 0;
}

// The library is being unloaded (or the process ends).
ThreadExitRelease::~ThreadExitRelease() {
    m_unloading.store(true);
    if (m_keyState.exchange(kNone) != kMade) return;
    // pthread_key_delete runs no destructors, so this thread's state is released by hand first.
    if (void* state = pthread_getspecific(m_key)) {
        pthread_setspecific(m_key, nullptr);
        m_release(state);
    }
    pthread_key_delete(m_key);
}

}  // namespace korvan::engine
