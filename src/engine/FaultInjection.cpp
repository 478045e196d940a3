#include "engine/FaultInjection.h"

#if defined(KORVAN_FAULT_INJECTION) || defined(KORVAN_ALLOCATION_SEAM)
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvan::engine::fault {
namespace {
// Set while the seam keeps its own books: what it allocates for itself is
// not the library's, and is neither counted nor failed.
thread_local bool t_bookkeeping = false;
}  // namespace

namespace {
// The memos turned off, one bit each; read by every thread.
std::atomic<int> s_memosOff{0};
}  // namespace

void KeepMemo(Memo memo, bool keep) noexcept {
    if (keep)
        s_memosOff &= ~static_cast<int>(memo);
    else
        s_memosOff |= static_cast<int>(memo);
}

#ifdef KORVAN_FAULT_INJECTION
namespace {
thread_local long t_calls = 0;
thread_local long t_failAt = 0;  // absolute call number to fail, 0 for none
thread_local long t_failed = 0;  // the call number that did fail, 0 for none
// Names of the calls since ResetCount. Capped: a test that never resets
// (a long loop) must not grow it without bound.
constexpr std::size_t kMaxNames = 1 << 16;
thread_local std::vector<const char*> t_names;
}  // namespace

bool Trip(const char* call) {
    ++t_calls;
    if (t_names.size() < kMaxNames) {
        t_bookkeeping = true;
        t_names.push_back(call);
        t_bookkeeping = false;
    }
    if (t_failAt != 0 && t_calls == t_failAt) {
        t_failAt = 0;
        t_failed = t_calls;
        return true;
    }
    return false;
}
void FailCall(long n) { t_failAt = n > 0 ? t_calls + n : 0; }
long CallCount() { return t_calls; }
void ResetCount() {
    t_calls = 0;
    t_failAt = 0;
    t_failed = 0;
    t_names.clear();
}
const char* CallName(long n) {
    return n >= 1 && static_cast<std::size_t>(n) <= t_names.size() ? t_names[static_cast<std::size_t>(n - 1)] : nullptr;
}
long FailedCall() { return t_failed; }
#endif

namespace {
thread_local long t_allocations = 0;
thread_local long t_allocationToFail = 0;  // absolute number, 0 for none
thread_local long t_allocationFailed = 0;
thread_local long t_allocationSpared = 0;

struct Spared {
    const char* function;
    int frames;
    size_t size;
};
constexpr int kMaxSpared = 8;
Spared g_spared[kMaxSpared];
int g_sparedCount = 0;

// The seam's own frames (this function, AllocationFails, the allocator
// function) are counted too, so a frame budget of a few is generous.
// Frames are counted from the first one outside this module, so that the
// seam's own frames (more or fewer as the build inlines) do not count.
bool MadeInSparedFunction(size_t size) noexcept {
    if (g_sparedCount == 0) return false;
    Dl_info self;
    if (::dladdr(reinterpret_cast<void*>(&MadeInSparedFunction), &self) == 0) return false;
    void* frames[24];
    int n = ::backtrace(frames, 24);
    int outside = -1;
    for (int i = 0; i < n; ++i) {
        Dl_info info;
        if (::dladdr(frames[i], &info) == 0) continue;
        if (outside < 0) {
            if (info.dli_fbase == self.dli_fbase) continue;
            outside = i;
        }
        if (info.dli_sname == nullptr) continue;
        for (int k = 0; k < g_sparedCount; ++k)
            if (i - outside <= g_spared[k].frames && (g_spared[k].size == 0 || g_spared[k].size == size) &&
                std::strcmp(info.dli_sname, g_spared[k].function) == 0)
                return true;
    }
    return false;
}

void* CountingMalloc(size_t size) { return AllocationFails(size) ? nullptr : std::malloc(size); }
void* CountingRealloc(void* p, size_t size) { return AllocationFails(size) ? nullptr : std::realloc(p, size); }
char* CountingStrdup(const char* s) { return AllocationFails() ? nullptr : ::strdup(s); }
void ForwardingFree(void* p) { std::free(p); }
}  // namespace

void InstallAllocationSeam() { xmlMemSetup(&ForwardingFree, &CountingMalloc, &CountingRealloc, &CountingStrdup); }

namespace {
// With KORVAN_ALLOC_TRACE naming a file, the stack of every allocation made
// to fail is appended to it: which allocation a failing sweep point is.
void TraceFailure() noexcept {
    const char* path = std::getenv("KORVAN_ALLOC_TRACE");
    if (path == nullptr || *path == '\0') return;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    void* frames[48];
    int n = ::backtrace(frames, 48);
    ::backtrace_symbols_fd(frames, n, fd);
    if (::write(fd, "--\n", 3) < 0) {
    }
    ::close(fd);
}
}  // namespace

bool AllocationFails(size_t size) noexcept {
    if (t_bookkeeping) return false;
    ++t_allocations;
    if (t_allocationToFail != 0 && t_allocations == t_allocationToFail) {
        t_allocationToFail = 0;
        t_bookkeeping = true;  // backtrace() may allocate on its first use
        bool spared = MadeInSparedFunction(size);
        if (!spared) TraceFailure();
        t_bookkeeping = false;
        if (spared) {
            t_allocationSpared = t_allocations;
            return false;
        }
        t_allocationFailed = t_allocations;
        return true;
    }
    return false;
}
void FailAllocation(long n) noexcept { t_allocationToFail = n > 0 ? t_allocations + n : 0; }
long AllocationCount() noexcept { return t_allocations; }
long FailedAllocation() noexcept { return t_allocationFailed; }
long SparedAllocation() noexcept { return t_allocationSpared; }
void ResetAllocations() noexcept {
    t_allocations = 0;
    t_allocationToFail = 0;
    t_allocationFailed = 0;
    t_allocationSpared = 0;
}
size_t NamespaceRecordSize() { return sizeof(xmlNs); }
void SpareAllocationsIn(const char* function, int frames, size_t size) {
    if (g_sparedCount < kMaxSpared) g_spared[g_sparedCount++] = {function, frames, size};
}
}  // namespace korvan::engine::fault

namespace korvan::engine {
bool MemoKept(Memo memo) noexcept { return (fault::s_memosOff & static_cast<int>(memo)) == 0; }
}  // namespace korvan::engine
#endif
