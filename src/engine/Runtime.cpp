/*
 * Sets libxml2 up through a process-wide once-flag.
 */
#include <libxml/parser.h>

#include <mutex>

#include "engine/Engine.h"

namespace korvan::engine {

void InitializeRuntime() {
    static std::once_flag once;
    // Concurrent first callers block until xmlInitParser returns.
    std::call_once(once, [] { xmlInitParser(); });
}

void ReleaseRuntime() {}

}  // namespace korvan::engine
