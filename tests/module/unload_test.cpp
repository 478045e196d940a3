// Loading and unloading the library at run time, as plugin hosts do. This
// executable links neither Korvan nor libxml2, so a dlclose can take both out
// of the process again, and the next dlopen runs the module's start-up anew.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <thread>

#include "Korvan.h"
#include "PluginCycle.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAN_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVAN_UNDER_ASAN 1
#endif

namespace {

using korvan_test::KorvanIsLoaded;
using korvan_test::PluginCycle;
using korvan_test::TempDir;
using korvan_test::UseOn;

TEST(ModuleUnload, HundredLoadUseUnloadCycles) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string savePath = dir.path() + "/shelf.xml";
    ASSERT_FALSE(KorvanIsLoaded());

    // On a worker thread and on the main thread: either way every cycle
    // really unloads the library and runs its start-up and shut-down again,
    // since it keeps no per-thread state that would pin it.
    const struct {
        const char* name;
        UseOn where;
    } kRows[] = {
        {"used on a worker thread", UseOn::kWorkerThread},
        {"used on the main thread", UseOn::kMainThread},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // The first cycles may leave one-time allocations of the C and C++
        // runtimes behind (dlerror buffers, locale data); measure after them.
        for (int i = 0; i < 3; ++i) ASSERT_EQ("", PluginCycle(savePath, row.where)) << "warm-up cycle " << i;
        [[maybe_unused]] const size_t heapBefore = mallinfo2().uordblks;  // unread under ASan

        for (int i = 0; i < 100; ++i) ASSERT_EQ("", PluginCycle(savePath, row.where)) << "cycle " << i;

#ifndef KORVAN_UNDER_ASAN
        // Under AddressSanitizer the heap is its own, and LeakSanitizer
        // reports any leak at exit instead. Here the bound allows for the C
        // library's bookkeeping of loaded libraries and thread arenas, which
        // moves by some kilobytes either way; a document leaked per cycle
        // (its tree, dictionary and records) would exceed it a hundredfold.
        const size_t heapAfter = mallinfo2().uordblks;
        EXPECT_LE(heapAfter, heapBefore + 64 * 1024) << "heap in use grew from " << heapBefore << " to " << heapAfter;
#endif
    }
}

// A host that only converts values touches no document machinery: the
// functions work on a thread that did nothing first, straight from dlsym.
TEST(ModuleUnload, ConversionsNeedNothingInitialised) {
    void* library = dlopen(KORVAN_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    auto longToString = reinterpret_cast<int (*)(int32_t, CString&)>(dlsym(library, "CvtLongToString"));
    auto stringToGuid = reinterpret_cast<int (*)(CString, GUID&)>(dlsym(library, "CvtStringToGuid"));
    auto guidToString = reinterpret_cast<int (*)(GUID, CString&)>(dlsym(library, "CvtGuidToString"));
    ASSERT_NE(nullptr, longToString);
    ASSERT_NE(nullptr, stringToGuid);
    ASSERT_NE(nullptr, guidToString);

    CString number, guidText;
    int results[3] = {};
    std::thread([&] {
        results[0] = longToString(-42, number);
        GUID guid{};
        results[1] = stringToGuid("6B29FC40-CA47-1067-B31D-00DD010662DA", guid);
        results[2] = guidToString(guid, guidText);
    }).join();
    EXPECT_EQ(1, results[0]);
    EXPECT_EQ(1, results[1]);
    EXPECT_EQ(1, results[2]);
    EXPECT_STREQ("-42", number.GetString());
    EXPECT_STREQ("6b29fc40-ca47-1067-b31d-00dd010662da", guidText.GetString());
    EXPECT_EQ(0, dlclose(library));
}

}  // namespace
