// Loading and unloading the library at run time, as plugin hosts do. This
// executable links neither Korvan nor libxml2, so a dlclose can take both out
// of the process again, and the next dlopen runs the module's start-up anew.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Korvan.h"
#include "PluginCycle.h"
#include "support/Gb2312Locale.h"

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

// One load, a thread that passes `text` through the library (in `locale`,
// or the C locale) and is still alive when the library is unloaded, and the
// unload; "" or what went wrong.
std::string UnloadUnderALiveThread(locale_t locale, const char* text) {
    void* plugin = dlopen(KORVAN_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) return std::string("dlopen: ") + dlerror();
    auto pass = reinterpret_cast<int (*)(const char*)>(dlsym(plugin, "korvan_plugin_text"));
    if (pass == nullptr) return "korvan_plugin_text not found";
    std::mutex mutex;
    std::condition_variable changed;
    bool used = false, unloaded = false;
    int result = 0;
    std::thread thread([&] {
        {
            std::unique_ptr<korvan_test::ThreadLocale> in;
            if (locale) in = std::make_unique<korvan_test::ThreadLocale>(locale);
            result = pass(text);
        }
        std::unique_lock<std::mutex> lock(mutex);
        used = true;
        changed.notify_all();
        changed.wait(lock, [&] { return unloaded; });  // lives on past the unload
    });
    std::string problem;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return used; });
    }
    if (result != 1) problem = "the text did not come back as it went in";
    if (dlclose(plugin) != 0 && problem.empty()) problem = std::string("dlclose: ") + dlerror();
    if (problem.empty() && KorvanIsLoaded()) problem = "libKorvan stayed loaded after dlclose";
    {
        std::lock_guard<std::mutex> lock(mutex);
        unloaded = true;
        changed.notify_all();
    }
    thread.join();
    return problem;
}

// A thread that passed text in a legacy character set keeps a pair of
// converters for it until it ends. When the library is unloaded while such a
// thread lives, the converters go with the library: cycles in which a new
// thread passes GB2312 text and outlives the unload grow the heap no more
// than the same cycles with UTF-8 text, which needs no converters, and
// (under AddressSanitizer) leave nothing for LeakSanitizer to find.
//
// The test holds libxml2 loaded: unloaded itself while a thread lives,
// libxml2 loses that thread's state of its own (its cleanup at unload
// deletes the key that would free it), some 1 KB a cycle either way.
TEST(ModuleUnload, ThreadsStillAliveWhenTheLibraryGoesKeepNothingOfIt) {
    korvan_test::Gb2312Locale gb2312;
    if (!gb2312.get()) GTEST_SKIP() << "no zh_CN.GB2312 locale could be built with localedef";
    ASSERT_FALSE(KorvanIsLoaded());
    void* libxml2 = dlopen(KORVAN_LIBXML2_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, libxml2) << dlerror();
#ifdef KORVAN_UNDER_ASAN
    const int kCycles = 50;
#else
    const int kCycles = 1000;
#endif
    const struct {
        const char* name;
        locale_t locale;
        const char* text;
    } kRows[] = {
        {"UTF-8 text", static_cast<locale_t>(0), "\xE4\xB8\xAD\xE6\x96\x87"},
        {"GB2312 text", gb2312.get(), "\xD6\xD0\xCE\xC4"},
    };
    size_t growth[2] = {};
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(kRows[row].name);
        for (int i = 0; i < 3; ++i) ASSERT_EQ("", UnloadUnderALiveThread(kRows[row].locale, kRows[row].text));
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < kCycles; ++i)
            ASSERT_EQ("", UnloadUnderALiveThread(kRows[row].locale, kRows[row].text)) << "cycle " << i;
        const size_t after = mallinfo2().uordblks;
        growth[row] = after > before ? after - before : 0;
    }
    dlclose(libxml2);
    RecordProperty("HeapGrowthUtf8", std::to_string(growth[0]));
    RecordProperty("HeapGrowthGb2312", std::to_string(growth[1]));
#ifndef KORVAN_UNDER_ASAN
    // The allowance is the C library's bookkeeping moving by some kilobytes;
    // a pair of converters kept per cycle is some 65 KB, 65 MB in all.
    EXPECT_LE(growth[1], growth[0] + 256 * 1024)
        << "the heap grew by " << growth[1] << " bytes with GB2312 text against " << growth[0] << " with UTF-8 text";
#endif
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
