// Seams for tests: in the fault-injection build (KORVAN_FAULT_INJECTION), any
// chosen engine call, or any chosen allocation, can be made to fail; the
// allocation seam alone (KORVAN_ALLOCATION_SEAM) leaves the code as it ships
// and only counts and fails allocations. In the shipped library the seams
// compile to nothing.
#ifndef KORVAN_ENGINE_FAULT_INJECTION_H
#define KORVAN_ENGINE_FAULT_INJECTION_H

#include <cstddef>

#include "engine/Engine.h"

namespace korvan::engine::fault {

#ifdef KORVAN_FAULT_INJECTION
// Counts one engine call on this thread, remembering its name; true when it
// is the call chosen to fail.
bool Trip(const char* call);
// Makes the n-th engine call from now on fail (1 is the next call); 0 disarms.
void FailCall(long n);
// Engine calls counted on this thread since the last ResetCount.
long CallCount();
void ResetCount();
// The name of the n-th call since the last ResetCount (1 is the first), or
// nullptr; lets a test say which engine call it made fail.
const char* CallName(long n);
// The number of the call that was made to fail since the last ResetCount, or 0.
long FailedCall();

#define KORVAN_FAULT_POINT()                                                                                           \
    do {                                                                                                               \
        if (::korvan::engine::fault::Trip(__func__)) return ::korvan::engine::Fail(E_FAIL, "injected engine failure"); \
    } while (0)
#else
#define KORVAN_FAULT_POINT() \
    do {                     \
    } while (0)
#endif

#if defined(KORVAN_FAULT_INJECTION) || defined(KORVAN_ALLOCATION_SEAM)
// Allocation faults. Every allocation on this thread that goes through
// libxml2's allocator (once InstallAllocationSeam ran) or through a test
// binary's replacement operator new (which asks AllocationFails) is counted;
// the chosen one fails as if memory had run out.
//
// Routes libxml2's allocator through the counter. libxml2's allocator is
// process-wide; the counting functions forward to malloc, realloc and free,
// so memory allocated before the call may be freed after it and back.
void InstallAllocationSeam();
// AllocationFails(size), which counts one allocation and says whether it is
// the one chosen to fail, is declared with the engine's face (Engine.h),
// since the exported handles' records ask it too.
// Makes the n-th allocation from now on fail (1 is the next); 0 disarms.
void FailAllocation(long n) noexcept;
// Allocations counted on this thread since the last ResetAllocations.
long AllocationCount() noexcept;
// The number of the allocation that was made to fail since the last
// ResetAllocations, or 0 when none was.
long FailedAllocation() noexcept;
void ResetAllocations() noexcept;
// Spares the chosen allocation, instead of failing it, when it is made by
// `function` (an exported libxml2 function) at most `frames` calls up from
// the allocator, and is of `size` bytes (0: any size): for the few
// allocations whose failure libxml2 itself does not survive. `function`
// must outlive the seam.
void SpareAllocationsIn(const char* function, int frames, std::size_t size = 0);
// Turns one of the engine's memos of earlier answers (Engine.h) off or on
// again, for every thread; all are on at the start.
void KeepMemo(Memo memo, bool keep) noexcept;
// The size of libxml2's namespace record (xmlNs), for SpareAllocationsIn.
std::size_t NamespaceRecordSize();
// The number of the allocation that was spared since the last
// ResetAllocations, or 0.
long SparedAllocation() noexcept;
#endif

}  // namespace korvan::engine::fault

#endif
