// The module object and the library's start-up and shut-down.
//
// When the library is loaded, the application object is constructed, then the
// engine's runtime is initialised, then InitInstance runs; at unload the order
// reverses. The engine's process-wide cleanup is never called: other code in
// the host may be using libxml2 too.
#include "engine/Runtime.h"

namespace {

class CKorvanApp {
public:
    CKorvanApp() = default;
    bool InitInstance() { return true; }
    void ExitInstance() {}
};

// Constructed first, destroyed last.
CKorvanApp theApp;

struct ModuleLifetime {
    ModuleLifetime() {
        korvan::engine::InitializeRuntime();
        theApp.InitInstance();
    }
    ~ModuleLifetime() {
        theApp.ExitInstance();
        korvan::engine::ReleaseRuntime();
    }
};
ModuleLifetime lifetime;

}  // namespace
