// Detached subtrees are freed once nothing refers into them: a long loop that
// builds subtrees, detaches them in every way the library offers and drops
// their handles keeps resident memory flat. Each round detaches some
// kilobytes, so a leak would show as hundreds of mebibytes.
//
// Resident size means nothing under AddressSanitizer, whose allocator holds
// freed memory back in quarantine; CMake labels this test no-sanitize.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Korvan.h"
#include "support/TreeHelpers.h"

namespace {

long ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long size = 0, resident = 0;
    int read = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

// One round: a new root replaces the last one (and the handle on the old root
// goes), and below it subtrees leave by RemoveChild, Remove and RemoveChilds,
// some with handles still on them until the end of the round.
void Round(CXMLDocment& doc, const CString& payload) {
    CXMLNode root = doc.CreateRoot("root", payload);
    ASSERT_FALSE(root.IsNull());

    CXMLNode a = root.AddChild("a", payload);
    ASSERT_EQ(1, a.SetAttribute("k", payload));
    CXMLNode deep = a.AddChild("deep", payload).AddChild("deeper", payload);
    ASSERT_EQ(1, root.RemoveChild(a));  // `deep` still reaches into it

    CXMLNode b = root.AddChild("b", payload);
    ASSERT_EQ(1, b.AddAttribute("k", payload));
    ASSERT_EQ(1, b.AddAttribute("k", payload));  // replaces the first attribute node
    CXMLNodes list = b.GetChilds();
    ASSERT_EQ(1, b.Remove());
    ASSERT_EQ(0, list.GetCount());

    root.AddChild("c", payload).AddChild("d", payload);  // no handle survives
    root.AddChild("e", payload);
    CXMLNodes selected = doc.SelectNodes("/root/*");
    ASSERT_EQ(2, selected.GetCount());
    ASSERT_EQ(1, root.RemoveChilds());  // `selected` holds both until the round ends
    ASSERT_EQ(1, root.SetValue(payload));
}

TEST(DetachedSubtrees, AreFreedWhenTheLastHandleGoes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "resident size is meaningless under AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "resident size is meaningless under AddressSanitizer";
#endif
#endif
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<root/>"));
    const CString payload(std::string(400, 'x').c_str());
    for (int i = 0; i < 2000; ++i) {  // let the allocator reach its working size
        Round(doc, payload);
        if (HasFatalFailure()) return;
    }
    const long before = ResidentBytes();
    ASSERT_GT(before, 0);
    constexpr int kRounds = 100000;
    for (int i = 0; i < kRounds; ++i) {
        Round(doc, payload);
        if (HasFatalFailure()) return;
    }
    const long after = ResidentBytes();
    const long growth = after - before;
    RecordProperty("ResidentGrowthBytes", std::to_string(growth));
    // Each round detaches about 6 KiB; kept, that would be some 600 MiB.
    EXPECT_LT(growth, 16L * 1024 * 1024) << "resident size grew by " << growth << " bytes over " << kRounds
                                         << " rounds";
    EXPECT_EQ("root", korvan_test::NameOf(doc.GetRoot()));
    EXPECT_EQ(0, doc.GetRoot().HasChilds());
}

}  // namespace
