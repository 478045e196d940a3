// Sizes that a document cannot have. A file of 2 GiB or more is refused by
// its size before a byte of it is read, and names as long as the file
// system allows save like any other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;

// Bytes this process has read through read(2) and its kin so far.
long long BytesRead() {
    std::string io = ReadFile("/proc/self/io");
    size_t at = io.find("rchar: ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

TEST(Sizes, FilesOf2GiBOrMoreAreRefusedUnread) {
    for (long long size : {3LL << 30, 1LL << 31}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string path = dir / "huge.xml";
        // Sparse: it takes no room on disk.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(1, ::pwrite(fd, "<", 1, 0));
        ASSERT_EQ(0, ::ftruncate(fd, size));
        ::close(fd);
        const long long before = BytesRead();
        ASSERT_GE(before, 0) << "no /proc/self/io";
        CXMLDocment doc;
        EXPECT_EQ(0, doc.Open(path.c_str()));
        EXPECT_LT(BytesRead() - before, 1 << 20) << "the file was read";
        EXPECT_EQ(1, doc.IsOpen());
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find(std::to_string(size) + " bytes"))
            << Text(doc.GetLastError());
        EXPECT_EQ(0, doc.Save()) << "the failed load replaced the file";
    }
}

TEST(Sizes, NamesUpToTheLongestTheFileSystemTakesSave) {
    TempDir dir;
    const long longest = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 20);
    for (long length : {longest - 15, longest - 14, longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(static_cast<size_t>(length) - 4, 'n') + ".xml";
        const std::string path = dir / name;
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML("<first/>"));
        EXPECT_EQ(1, doc.SaveAs(path.c_str()));
        ASSERT_EQ(1, doc.OpenXML("<second/>"));
        EXPECT_EQ(1, doc.SaveAs(path.c_str())) << "replacing it";
        EXPECT_EQ("<second/>\n", ReadFile(path));
        EXPECT_EQ((std::set<std::string>{name}), ListDir(dir.path()));
        ::unlink(path.c_str());
    }
}

}  // namespace
