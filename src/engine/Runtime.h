#ifndef KORVAN_ENGINE_RUNTIME_H
#define KORVAN_ENGINE_RUNTIME_H

namespace korvan::engine {

// libxml2's one-time initialisation. Idempotent and safe from any thread.
void InitializeRuntime();
// Nothing to undo: libxml2's process-wide cleanup would break other users
// of libxml2 in the same process, so it is deliberately not called.
void ReleaseRuntime();

}  // namespace korvan::engine

#endif
