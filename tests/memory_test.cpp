// Detached subtrees are freed once nothing refers into them: a long loop that
// builds subtrees, detaches them in every way the library offers and drops
// their handles keeps resident memory flat. Each round detaches some
// kilobytes, so a leak would show as hundreds of mebibytes. And a load that
// runs out of memory, in a process whose address space is limited, fails
// and says why.
//
// Resident size means nothing under AddressSanitizer, whose allocator holds
// freed memory back in quarantine, and its shadow memory needs more address
// space than any limit leaves; CMake labels this test no-sanitize.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/Strings.h"
#include "support/TestFiles.h"
#include "support/TreeHelpers.h"

namespace {

// The process's address space and resident memory, in bytes.
struct Memory {
    long size = -1;
    long resident = -1;
};
Memory MemoryInUse() {
    Memory memory;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return memory;
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) == 2)
        memory = {size * ::sysconf(_SC_PAGESIZE), resident * ::sysconf(_SC_PAGESIZE)};
    std::fclose(f);
    return memory;
}
long ResidentBytes() { return MemoryInUse().resident; }

// One round: a new root replaces the last one (and the handle on the old root
// goes), and below it subtrees leave by RemoveChild, Remove and RemoveChilds,
// some with handles still on them until the end of the round, one held by
// nothing but a list's cursor.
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
    CXMLNodes cursor = root.GetChilds();  // goes last: in the end the only hold on "c" and "e"
    CXMLNodes selected = doc.SelectNodes("/root/*");
    ASSERT_EQ(2, selected.GetCount());
    ASSERT_EQ(1, cursor.Next().Remove());  // "c", held by the cursor, and "e" as the node after it
    ASSERT_EQ(1, root.RemoveChilds());     // `selected` holds both until the round ends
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

// A 48 MB file opened with 64 MB of address space to spare: libxml2 runs out
// of memory part of the way through building the tree. Open returns 0, the
// document is held (empty, so nothing replaces the file by mistake), and
// GetLastError names the cause and where the parser stood.
TEST(OutOfMemory, AFailedLoadSaysWhy) {
    korvan_test::TempDir dir;
    const std::string path = dir / "large.xml";
    {
        std::string xml = "<root>\n";
        const std::string item = "<item n=\"12345\" kind=\"plain\">some text in the item</item>\n";
        while (xml.size() < 48u << 20) xml += item;
        korvan_test::WriteFile(path, xml + "</root>\n");
    }
    std::string reason;
    const int result = korvan_test::InChild([&] {
        const long spare = 64L << 20;
        const rlimit limit{static_cast<rlim_t>(MemoryInUse().size + spare),
                           static_cast<rlim_t>(MemoryInUse().size + spare)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
        CXMLDocment doc;
        if (doc.Open(path.c_str()) != 0) return 3;
        if (doc.IsOpen() != 1) return 4;
        const std::string text = korvan_test::Text(doc.GetLastError());
        std::fprintf(stderr, "GetLastError: %s\n", text.c_str());
        return text.find("out of memory") != std::string::npos && text.find(" at line ") != std::string::npos ? 0 : 5;
    });
    EXPECT_EQ(0, result) << "2: no limit; 3: it opened; 4: the document is not held; 5: GetLastError does not say "
                            "\"out of memory\" with the position (printed above)";
}

}  // namespace
