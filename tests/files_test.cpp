// Saving where the file system says no: a folder the saving user cannot
// write to, and a disk that fills up part of the way through. Both run in a
// child process, which can give up root or take a file-size limit without
// changing the test process itself. And what a save keeps of the file it
// replaces: its owner, group and special mode bits, also through a link.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

// Exit codes of the child processes.
enum ChildResult : int {
    kChildOk = 0,
    kChildCannotDropPrivileges = 77,
    kChildSetupFailed = 78,
    kChildOpenFailed = 79,
    kChildSaveSucceeded = 80,
    kChildLeakedADescriptor = 81,
    kChildSaveFailed = 82,
};

using korvan_test::Exists;
using korvan_test::InChild;
using korvan_test::kNobody;
using korvan_test::kNogroup;
using korvan_test::LinkTarget;
using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::WriteFile;

// A scratch folder that an unprivileged child process can reach into.
class Folder : public korvan_test::TempDir {
public:
    Folder() { ::chmod(path().c_str(), 0755); }
};

int OpenDescriptors() { return static_cast<int>(ListDir("/proc/self/fd").size()); }

// In a child: gives up root for the unprivileged account, for good.
bool BecomeNobody() {
    if (::geteuid() != 0) return true;  // already unprivileged: permission bits apply as they are
    return korvan_test::BecomeUser(korvan_test::kNobody);
}

const char kOld[] = "<old>content that must survive</old>\n";

// A document that takes more than a few kilobytes to write.
void AddBulk(CXMLDocment& doc) {
    CXMLNode root = doc.GetRoot();
    for (int i = 0; i < 4000; ++i) root.AddChild("item", "some text to fill the file");
}

// --- A folder the saving user may not write to -------------------------------

struct ReadOnlyRow {
    const char* name;
    // Saves the document opened from <folder>/ro/doc.xml; returns the result.
    std::function<int(CXMLDocment&, const Folder&)> save;
};

void PrintTo(const ReadOnlyRow& row, std::ostream* out) { *out << row.name; }

class ReadOnlyFolder : public ::testing::TestWithParam<ReadOnlyRow> {};

// The save returns 0 and the folder stays exactly as it was, old file and all.
// Run as root (as CI is), the child gives up root first: root writes into any
// folder whatever its bits say.
TEST_P(ReadOnlyFolder, SaveFailsAndLeavesTheFolderAsItWas) {
    Folder folder;
    const std::string ro = folder / "ro";
    ASSERT_EQ(0, ::mkdir(ro.c_str(), 0755));
    WriteFile(ro + "/doc.xml", kOld);
    // Even a file everyone may write: replacing it needs the folder.
    ASSERT_EQ(0, ::chmod((ro + "/doc.xml").c_str(), 0666));
    ASSERT_EQ(0, ::symlink("ro", (folder / "link").c_str()));
    ASSERT_EQ(0, ::chmod(ro.c_str(), 0555));
    const std::set<std::string> before = ListDir(ro);

    int result = InChild([&] {
        if (!BecomeNobody()) return int{kChildCannotDropPrivileges};
        if (::access(ro.c_str(), W_OK) == 0) return int{kChildSetupFailed};
        CXMLDocment doc;
        if (doc.Open((ro + "/doc.xml").c_str()) != 1) return int{kChildOpenFailed};
        doc.GetRoot().AddChild("new", "text");
        int fds = OpenDescriptors();
        if (GetParam().save(doc, folder) != 0) return int{kChildSaveSucceeded};
        return OpenDescriptors() == fds ? int{kChildOk} : int{kChildLeakedADescriptor};
    });
    if (result == kChildCannotDropPrivileges)
        GTEST_SKIP() << "cannot give up root for uid " << kNobody << " to make the folder's bits count";
    EXPECT_EQ(kChildOk, result);
    EXPECT_EQ(kOld, ReadFile(ro + "/doc.xml"));
    EXPECT_EQ(before, ListDir(ro)) << "a file was left behind or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Saves, ReadOnlyFolder,
    ::testing::Values(ReadOnlyRow{"SaveOverTheOpenedFile", [](CXMLDocment& d, const Folder&) { return d.Save(); }},
                      ReadOnlyRow{"SaveAsANewFile",
                                  [](CXMLDocment& d, const Folder& f) { return d.SaveAs((f / "ro/new.xml").c_str()); }},
                      ReadOnlyRow{
                          "SaveAsThroughALinkToTheFolder",
                          [](CXMLDocment& d, const Folder& f) { return d.SaveAs((f / "link/doc.xml").c_str()); }}),
    [](const ::testing::TestParamInfo<ReadOnlyRow>& tested) { return std::string(tested.param.name); });

// A folder the saver may write to and search but not list (a drop box) can
// take a save all the same; its file system is synced in place of it.
TEST(WriteOnlyFolder, TakesASave) {
    Folder folder;
    const std::string drop = folder / "drop";
    ASSERT_EQ(0, ::mkdir(drop.c_str(), 0700));
    WriteFile(drop + "/doc.xml", kOld);
    if (::geteuid() == 0) {
        ASSERT_EQ(0, ::chown(drop.c_str(), kNobody, kNogroup));
        ASSERT_EQ(0, ::chown((drop + "/doc.xml").c_str(), kNobody, kNogroup));
    }
    ASSERT_EQ(0, ::chmod(drop.c_str(), 0300));
    int result = InChild([&] {
        if (!BecomeNobody()) return int{kChildCannotDropPrivileges};
        if (::access(drop.c_str(), R_OK) == 0) return int{kChildSetupFailed};
        CXMLDocment doc;
        if (doc.OpenXML("<new/>") != 1) return int{kChildOpenFailed};
        return doc.SaveAs((drop + "/doc.xml").c_str()) == 1 ? int{kChildOk} : int{kChildSaveFailed};
    });
    if (result == kChildCannotDropPrivileges) GTEST_SKIP() << "cannot give up root for uid " << kNobody;
    EXPECT_EQ(kChildOk, result);
    ASSERT_EQ(0, ::chmod(drop.c_str(), 0700));
    EXPECT_EQ("<new/>\n", ReadFile(drop + "/doc.xml"));
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(drop));
}

// --- A disk that fills up ---------------------------------------------------

struct FullDiskRow {
    const char* name;
    rlim_t limit;      // the largest file the child may write, in bytes
    bool oldFile;      // whether <folder>/doc.xml exists before the save
    bool throughLink;  // whether the save names <folder>/link.xml, a link to it
};

void PrintTo(const FullDiskRow& row, std::ostream* out) { *out << row.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskRow> {};

// A file-size limit makes writing fail part of the way, as a full disk
// does; SIGXFSZ is ignored so the write reports EFBIG instead of killing the
// child. The save returns 0, the old file is byte-for-byte as before (or
// still absent), and nothing is left beside it.
TEST_P(FullDisk, SaveFailsAndLeavesTheOldFileIntact) {
    const FullDiskRow& row = GetParam();
    Folder folder;
    const std::string path = folder / "doc.xml";
    if (row.oldFile) WriteFile(path, kOld);
    if (row.throughLink) {
        ASSERT_EQ(0, ::symlink("doc.xml", (folder / "link.xml").c_str()));
    }
    const std::string saveTo = row.throughLink ? folder / "link.xml" : path;
    const std::set<std::string> before = ListDir(folder.path());

    int result = InChild([&] {
        CXMLDocment doc;
        if (doc.Open(saveTo.c_str()) != 1) return int{kChildOpenFailed};  // the old file, or a new document
        if (doc.GetRoot().IsNull()) doc.CreateRoot("old", "");
        AddBulk(doc);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        rlimit limit{row.limit, row.limit};
        if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return int{kChildSetupFailed};
        int fds = OpenDescriptors();
        if (doc.Save() != 0) return int{kChildSaveSucceeded};
        return OpenDescriptors() == fds ? int{kChildOk} : int{kChildLeakedADescriptor};
    });
    EXPECT_EQ(kChildOk, result);
    EXPECT_EQ(before, ListDir(folder.path())) << "a file was left behind or removed";
    if (row.oldFile)
        EXPECT_EQ(kOld, ReadFile(path));
    else
        EXPECT_FALSE(Exists(path));
    if (row.throughLink) {
        EXPECT_EQ("doc.xml", LinkTarget(folder / "link.xml"));
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDisk,
                         ::testing::Values(FullDiskRow{"PartWayOverAnExistingFile", 4096, true, false},
                                           FullDiskRow{"AtTheFirstByteOverAnExistingFile", 0, true, false},
                                           FullDiskRow{"PartWayIntoANewFile", 4096, false, false},
                                           FullDiskRow{"PartWayThroughALink", 4096, true, true}),
                         [](const ::testing::TestParamInfo<FullDiskRow>& tested) {
                             return std::string(tested.param.name);
                         });

// --- What a save keeps of the file it replaces ------------------------------

struct KeptRow {
    const char* name;
    mode_t mode;
    bool ownedByNobody;  // the file belongs to another user (needs root to set up)
    bool throughLink;
};

void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

class KeptAttributes : public ::testing::TestWithParam<KeptRow> {};

// The new file takes the old one's owner, group and every mode bit, the
// special ones included, and a link keeps naming it: through Save of the
// opened file and through SaveAs over it.
TEST_P(KeptAttributes, ReplacementKeepsOwnerGroupAndModeBits) {
    const KeptRow& row = GetParam();
    if (row.ownedByNobody && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    Folder folder;
    const std::string path = folder / "doc.xml";
    WriteFile(path, kOld);
    if (row.ownedByNobody) {
        ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNogroup));
    }
    ASSERT_EQ(0, ::chmod(path.c_str(), row.mode));
    if (row.throughLink) {
        ASSERT_EQ(0, ::symlink(path.c_str(), (folder / "link.xml").c_str()));
    }
    struct stat old;
    ASSERT_EQ(0, ::stat(path.c_str(), &old));

    const std::string name = row.throughLink ? folder / "link.xml" : path;
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open(name.c_str()));
    doc.GetRoot().AddChild("new", "text");
    CXMLDocment other;
    ASSERT_EQ(1, other.OpenXML("<other/>"));
    const struct {
        const char* how;
        std::function<int()> save;
        std::string content;
    } saves[] = {
        {"Save", [&] { return doc.Save(); }, "<old>content that must survive<new>text</new></old>\n"},
        {"SaveAs", [&] { return other.SaveAs(name.c_str()); }, "<other/>\n"},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.how);
        ASSERT_EQ(1, save.save());
        struct stat now;
        ASSERT_EQ(0, ::stat(path.c_str(), &now));
        EXPECT_EQ(save.content, ReadFile(path)) << "the file was not replaced";
        EXPECT_EQ(old.st_mode, now.st_mode) << std::oct << old.st_mode << " became " << now.st_mode;
        EXPECT_EQ(old.st_uid, now.st_uid);
        EXPECT_EQ(old.st_gid, now.st_gid);
        if (row.throughLink) {
            struct stat link;
            ASSERT_EQ(0, ::lstat((folder / "link.xml").c_str(), &link));
            EXPECT_TRUE(S_ISLNK(link.st_mode));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptAttributes,
    ::testing::Values(KeptRow{"Mode600", 0600, false, false}, KeptRow{"Mode640", 0640, false, false},
                      KeptRow{"Mode644", 0644, false, false}, KeptRow{"Mode664", 0664, false, false},
                      KeptRow{"Mode755", 0755, false, false}, KeptRow{"Mode444", 0444, false, false},
                      KeptRow{"Mode400", 0400, false, false}, KeptRow{"SetGroupIdBit", 02640, false, false},
                      KeptRow{"SetUserIdBit", 04750, false, false}, KeptRow{"StickyBit", 01644, false, false},
                      KeptRow{"ThroughALink", 0600, false, true}, KeptRow{"AnotherUsersFile", 0640, true, false},
                      KeptRow{"AnotherUsersFileThroughALink", 02664, true, true}),
    [](const ::testing::TestParamInfo<KeptRow>& tested) { return std::string(tested.param.name); });

}  // namespace
