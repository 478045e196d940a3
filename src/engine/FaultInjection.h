// A seam for tests: in the fault-injection build, any chosen engine call can
// be made to fail. In the shipped library the seam compiles to nothing.
#ifndef KORVAN_ENGINE_FAULT_INJECTION_H
#define KORVAN_ENGINE_FAULT_INJECTION_H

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
// Shortcuts that read the tree directly make no engine calls that could be
// made to fail; this build takes the long way through the calls instead.
constexpr bool kCallsCanFail = true;
#define KORVAN_FAULT_POINT()                                                                                           \
    do {                                                                                                               \
        if (::korvan::engine::fault::Trip(__func__)) return ::korvan::engine::Fail(E_FAIL, "injected engine failure"); \
    } while (0)
#else
constexpr bool kCallsCanFail = false;
#define KORVAN_FAULT_POINT() \
    do {                     \
    } while (0)
#endif

}  // namespace korvan::engine::fault

#endif
