// The module object and the library's start-up and shut-down.
//
// At load: the application object is constructed, then the engine's runtime
// is initialised (libxml2's one-time initialisation), then InitInstance runs.
// At unload the order reverses: ExitInstance, the engine's runtime is
// released, the application object is destroyed. Both statics live in this
// one file, where C++ constructs them in order of definition and destroys
// them in reverse; that, not link order, is what fixes the sequence.
//
// Releasing the runtime undoes nothing: libxml2's process-wide cleanup would
// pull state from under other code in the host that uses libxml2 too, so the
// library never calls it. libxml2 frees its globals when it is unloaded
// itself.
//
// The conversion functions depend on none of this, so a host that only
// converts values needs nothing initialised on any thread.
#include <type_traits>

#include "engine/Engine.h"

namespace {

// Not exported. It has hooks and no state of its own.
class CKorvanApp {
public:
    CKorvanApp() = default;
    bool InitInstance() { return true; }
    void ExitInstance() {}
};
static_assert(std::is_empty<CKorvanApp>::value, "the application object holds no data");

// Constructed first, destroyed last.
CKorvanApp theApp;

// Constructed after theApp, destroyed before it.
struct ModuleLifetime {
    ModuleLifetime() {
        korvan::engine::InitializeRuntime();
        theApp.InitInstance();  // always succeeds: loading never fails on our account
    }
    ~ModuleLifetime() {
        theApp.ExitInstance();
        korvan::engine::ReleaseRuntime();
    }
};
ModuleLifetime lifetime;

}  // namespace
