#include "engine/FaultInjection.h"

#ifdef KORVAN_FAULT_INJECTION
namespace korvan::engine::fault {
namespace {
thread_local long t_calls = 0;
thread_local long t_failAt = 0;  // absolute call number to fail, 0 for none
}  // namespace

bool Trip() {
    ++t_calls;
    if (t_failAt != 0 && t_calls == t_failAt) {
        t_failAt = 0;
        return true;
    }
    return false;
}
void FailCall(long n) { t_failAt = n > 0 ? t_calls + n : 0; }
long CallCount() { return t_calls; }
void ResetCount() {
    t_calls = 0;
    t_failAt = 0;
}
}  // namespace korvan::engine::fault
#endif
