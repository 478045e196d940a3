// Loading the test plugin (and with it libKorvan.so), using a document through
// it, and unloading it again.
//
// The document is used on a worker thread that has ended or on the main
// thread, which still lives at the unload; either way dlclose must unload the
// library. glibc keeps a library loaded for as long as a thread lives that
// constructed one of its thread_local objects with a destructor, so Korvan's
// per-thread state (the last failure's text, the character-set converters,
// spare node records) has none: what needs releasing is released at the
// thread's exit through a pthread key, and the unload releases it for every
// thread still running.
#ifndef KORVAN_TESTS_MODULE_PLUGIN_CYCLE_H
#define KORVAN_TESTS_MODULE_PLUGIN_CYCLE_H

#include <dlfcn.h>

#include <string>
#include <thread>

#include "support/TestFiles.h"

namespace korvan_test {

enum class UseOn { kWorkerThread, kMainThread };

inline bool KorvanIsLoaded() {
    void* handle = dlopen(KORVAN_LIBRARY_SONAME, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// One load, use and unload; returns what went wrong, or "".
inline std::string PluginCycle(const std::string& savePath, UseOn where) {
    void* plugin = dlopen(KORVAN_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) return std::string("dlopen: ") + dlerror();
    auto run = reinterpret_cast<int (*)(const char*)>(dlsym(plugin, "korvan_plugin_run"));
    int result = 0;
    if (run != nullptr) {
        if (where == UseOn::kWorkerThread)
            std::thread([&] { result = run(savePath.c_str()); }).join();
        else
            result = run(savePath.c_str());
    }
    std::string problem;
    if (run == nullptr)
        problem = "korvan_plugin_run not found";
    else if (result != 1)
        problem = "the plugin's use of a document failed";
    if (dlclose(plugin) != 0 && problem.empty()) problem = std::string("dlclose: ") + dlerror();
    // Had something else pinned the library (a unique symbol, a reference
    // left behind), a hundred cycles would test one load, not a hundred.
    if (problem.empty() && KorvanIsLoaded()) problem = "libKorvan stayed loaded after dlclose";
    return problem;
}

}  // namespace korvan_test

#endif
