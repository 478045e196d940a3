// What Open counts as "no file there". Only a path that names nothing (no
// such file or folder) or a folder starts a new document; a file that is
// there but cannot be read, for whatever reason, is a failed load: Open
// returns 0, GetLastError names the cause, the path is stored, and a later
// Save cannot replace the file with an empty document.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::InChild;
using korvan_test::kNobody;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::WriteFile;

const char kContent[] = "<kept>the user's data</kept>\n";

// Runs every kind of call the tests below make once while descriptors are
// plentiful: UndefinedBehaviorSanitizer checks an object's dynamic type
// through a pipe the first time it meets each type, which a process with
// no descriptor left cannot open.
void MeetEveryTypeOnce(const TempDir& dir) {
    CXMLDocment doc((dir / "missing.xml").c_str());
    doc.OpenXML("<");
    doc.GetLastError();
    doc.SaveAs((dir / "no/such/folder.xml").c_str());
}

// Exit codes of the children.
enum : int {
    kOk = 0,
    kCannotDropRoot = 77,
    kSetupFailed = 78,
    kOpenDidNotFail = 79,
    kErrorNotNamed = 80,
    kNotOpen = 81,
    kSaveSucceeded = 82,
};

struct UnreadableRow {
    const char* name;
    // Makes the file under `dir` and returns its path; runs as root.
    std::function<std::string(const TempDir&)> make;
    // Runs in the child before Open, after it gave up root where it must.
    std::function<bool()> prepare;
    bool asNobody;        // the open runs as an unprivileged user
    const char* because;  // what GetLastError must say
};

void PrintTo(const UnreadableRow& row, std::ostream* out) { *out << row.name; }

class UnreadableFile : public ::testing::TestWithParam<UnreadableRow> {};

// The child opens the file, checks the answer, then saves: the file keeps
// its content whatever the save does.
TEST_P(UnreadableFile, OpenFailsNamingTheCauseAndSaveCannotReplaceTheFile) {
    const UnreadableRow& row = GetParam();
    if (row.asNobody && ::geteuid() != 0) GTEST_SKIP() << "needs root to make files another user cannot read";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    const std::string path = row.make(dir);
    int result = InChild([&] {
        if (row.asNobody && !korvan_test::BecomeUser(kNobody)) return int{kCannotDropRoot};
        MeetEveryTypeOnce(dir);
        if (row.prepare && !row.prepare()) return int{kSetupFailed};
        CXMLDocment doc;
        if (doc.Open(path.c_str()) != 0) return int{kOpenDidNotFail};
        if (doc.IsOpen() != 1) return int{kNotOpen};
        std::string error = Text(doc.GetLastError());
        if (error.find("cannot read '" + path + "'") == std::string::npos ||
            error.find(row.because) == std::string::npos)
            return int{kErrorNotNamed};
        return doc.Save() == 0 ? int{kOk} : int{kSaveSucceeded};
    });
    EXPECT_EQ(kOk, result);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(kContent, ReadFile(path));
}

std::string Write(const TempDir& dir, const char* name, mode_t mode, uid_t owner = 0) {
    std::string path = dir / name;
    WriteFile(path, kContent);
    if (::chown(path.c_str(), owner, owner) != 0 || ::chmod(path.c_str(), mode) != 0) return "";
    return path;
}

const UnreadableRow kUnreadable[] = {
    {"WriteOnlyFile", [](const TempDir& d) { return Write(d, "w.xml", 0200, kNobody); }, nullptr, true,
     "Permission denied"},
    {"AnotherUsersPrivateFileInAWritableFolder", [](const TempDir& d) { return Write(d, "theirs.xml", 0600); }, nullptr,
     true, "Permission denied"},
    {"FolderThatCannotBeSearched",
     [](const TempDir& d) {
         ::mkdir((d / "closed").c_str(), 0700);
         WriteFile(d / "closed/doc.xml", kContent);
         return d / "closed/doc.xml";
     },
     nullptr, true, "Permission denied"},
    {"NoDescriptorLeft", [](const TempDir& d) { return Write(d, "doc.xml", 0644); },
     [] {
         // Every descriptor from the lowest free one up is refused.
         int lowest = ::dup(0);
         if (lowest < 0) return false;
         ::close(lowest);
         rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
         return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
     },
     false, "Too many open files"},
};

INSTANTIATE_TEST_SUITE_P(Causes, UnreadableFile, ::testing::ValuesIn(kUnreadable),
                         [](const ::testing::TestParamInfo<UnreadableRow>& tested) {
                             return std::string(tested.param.name);
                         });

// The same answers through the constructor that takes a path, and the
// stored path is the one given, as after any failed load.
TEST(Existence, FailedLoadKeepsThePathForLaterSaves) {
    TempDir dir;
    const std::string path = dir / "doc.xml";
    WriteFile(path, kContent);
    int result = InChild([&] {
        MeetEveryTypeOnce(dir);
        int lowest = ::dup(0);
        ::close(lowest);
        rlimit saved{}, limit{static_cast<rlim_t>(lowest), 0};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        limit.rlim_max = saved.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return int{kSetupFailed};
        CXMLDocment doc(path.c_str());
        if (doc.IsOpen() != 1) return int{kNotOpen};
        if (Text(doc.GetLastError()).find("Too many open files") == std::string::npos) return int{kErrorNotNamed};
        ::setrlimit(RLIMIT_NOFILE, &saved);
        // With descriptors again, a new document saves to the stored path.
        if (doc.OpenXML("<new/>") != 1 || doc.Save() != 1) return int{kSaveSucceeded};
        return int{kOk};
    });
    EXPECT_EQ(kOk, result);
    EXPECT_EQ("<new/>\n", ReadFile(path));
}

// Names that cannot be there at all still start a new document.
TEST(Existence, NothingThereStartsANewDocument) {
    TempDir dir;
    WriteFile(dir / "file.xml", kContent);
    for (const std::string& path : {dir / "missing.xml", dir / "missing/inner.xml", dir / "file.xml/inner.xml",
                                    dir / std::string(300, 'n'), std::string()}) {
        SCOPED_TRACE(path);
        CXMLDocment doc;
        EXPECT_EQ(1, doc.Open(path.c_str()));
        EXPECT_EQ("", Text(doc.GetLastError()));
    }
}

}  // namespace
