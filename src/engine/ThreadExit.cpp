#include "engine/ThreadExit.h"

#include <new>

namespace korvan::engine {

// A process that forks while another of its threads holds one of these locks
// (registering its state, or ending) would give the child a lock that no
// thread of the child ever releases. So fork waits for them: the handlers
// take every instance's lock before the fork and release it after, in the
// parent and in the child. glibc drops the handlers when the library is
// unloaded.
namespace {
constexpr int kMaxInstances = 8;  // one per kind of state: two today
std::atomic<ThreadExitRelease*> g_instances[kMaxInstances];
std::once_flag g_forkHandlers;
}  // namespace

void ThreadExitRelease::BeforeFork() noexcept {
    for (auto& instance : g_instances)
        if (ThreadExitRelease* known = instance.load()) known->m_lock.lock();
}

void ThreadExitRelease::AfterFork() noexcept {
    for (int i = kMaxInstances - 1; i >= 0; --i)
        if (ThreadExitRelease* known = g_instances[i].load()) known->m_lock.unlock();
}

bool ThreadExitRelease::MakeKey() noexcept {
    std::call_once(g_forkHandlers, [] { pthread_atfork(&BeforeFork, &AfterFork, &AfterFork); });
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_keyState.load() == kNotYet) {
        for (auto& instance : g_instances) {
            ThreadExitRelease* none = nullptr;
            if (instance.compare_exchange_strong(none, this)) break;
        }
        m_keyState.store(pthread_key_create(&m_key, &AtThreadExit) == 0 ? kMade : kNone);
    }
    return m_keyState.load() == kMade;
}

void ThreadExitRelease::Unlink(Registration* registration) noexcept {
    if (registration->prev)
        registration->prev->next = registration->next;
    else
        m_registered = registration->next;
    if (registration->next) registration->next->prev = registration->prev;
}

bool ThreadExitRelease::Register(void* state) noexcept {
    if (m_keyState.load() != kMade && !MakeKey()) return false;
    auto* registration = new (std::nothrow) Registration{this, state, nullptr, nullptr};
    if (registration == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_unloading && pthread_setspecific(m_key, registration) == 0) {
            registration->next = m_registered;
            if (m_registered) m_registered->prev = registration;
            m_registered = registration;
            return true;
        }
    }
    delete registration;
    return false;
}

// A thread ends (and the library is still loaded: the unload deletes the key).
void ThreadExitRelease::AtThreadExit(void* value) noexcept {
    auto* registration = static_cast<Registration*>(value);
    ThreadExitRelease* owner = registration->owner;
    {
        std::lock_guard<std::mutex> lock(owner->m_lock);
        owner->Unlink(registration);
    }
    owner->m_release(registration->state);
    delete registration;
}

// The library is being unloaded (or the process ends): the state of every
// thread that registered some and still lives is released here, from the
// unloading thread. Those threads are not in the library now, or unloading
// it would pull code from under them; their state is still in place, since
// a thread's storage for a library goes only after the library's own
// destructors ran.
ThreadExitRelease::~ThreadExitRelease() {
    Registration* registered = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_unloading = true;
        registered = m_registered;
        m_registered = nullptr;
        for (auto& instance : g_instances) {
            ThreadExitRelease* self = this;
            instance.compare_exchange_strong(self, nullptr);
        }
    }
    if (m_keyState.exchange(kNone) == kMade) pthread_key_delete(m_key);
    while (registered) {
        Registration* next = registered->next;
        m_release(registered->state);
        delete registered;
        registered = next;
    }
}

}  // namespace korvan::engine
