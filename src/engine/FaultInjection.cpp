#include "engine/FaultInjection.h"

#ifdef KORVAN_FAULT_INJECTION
#include <cstddef>
#include <vector>

namespace korvan::engine::fault {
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
    if (t_names.size() < kMaxNames) t_names.push_back(call);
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
}  // namespace korvan::engine::fault
#endif
