// Saves whose system calls fail, as on a failing disk, a full quota or a file
// system that lets a signal interrupt its calls. A save returns 1 only when
// all of it happened: the data, the owner and group, the mode, the extended
// attributes, the file's sync and the folder's sync. A failure before the
// new file takes the old one's name leaves the old file as it was; nothing is
// ever left beside it. A call a signal interrupted is made again. Where the
// owner cannot be carried over because the saver may not set it, the new
// file gets no set-user-ID or set-group-ID bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/FailingSystemCalls.h"
#include "support/TestFiles.h"

namespace {

namespace sys = korvan_test::syscalls;
using korvan_test::kNobody;
using korvan_test::kNogroup;
using korvan_test::ListDir;
using korvan_test::ModeOf;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::WriteFile;

const char kOld[] = "<old>the file as it was</old>\n";
const char kNew[] = "<new>the saved content</new>\n";

struct Stat {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};
Stat StatOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// <dir>/doc.xml as a save finds it: owned by another user when the test runs
// as root (so that carrying the owner over takes a call that can fail), with
// an extended attribute where the file system keeps them.
struct OldFile {
    TempDir dir;
    std::string path = dir / "doc.xml";
    bool hasAttribute = false;
    OldFile(mode_t mode = 0640) {
        WriteFile(path, kOld);
        if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNogroup) != 0) ADD_FAILURE() << "chown failed";
        if (::chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod failed";
        hasAttribute = ::setxattr(path.c_str(), "user.label", "kept", 4, 0) == 0;
    }
};

int SaveNewContent(const std::string& path) {
    CXMLDocment doc;
    if (doc.OpenXML(kNew) != 1) return -1;
    return doc.SaveAs(path.c_str());
}

struct FailedCallRow {
    const char* name;
    sys::Call call;
    int error;
    bool beforeTheRename;  // whether the old file must still be there, as it was
};
void PrintTo(const FailedCallRow& row, std::ostream* out) { *out << row.name; }
class FailedCall : public ::testing::TestWithParam<FailedCallRow> {};

TEST_P(FailedCall, FailsTheSave) {
    const FailedCallRow& row = GetParam();
    OldFile old;
    if (row.call == sys::kFsetxattr && !old.hasAttribute)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    const Stat before = StatOf(old.path);
    sys::Reset();
    sys::Fail(row.call, row.error);
    const int saved = SaveNewContent(old.path);
    const int made = sys::Made(row.call);
    sys::Reset();
    ASSERT_GE(made, 1) << "the save made no " << sys::NameOf(row.call);
    EXPECT_EQ(0, saved) << "a save whose " << sys::NameOf(row.call) << " failed with " << std::strerror(row.error)
                        << " reported success";
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(old.dir.path())) << "something was left behind";
    if (row.beforeTheRename) {
        EXPECT_EQ(kOld, ReadFile(old.path));
        const Stat after = StatOf(old.path);
        EXPECT_EQ(before.uid, after.uid);
        EXPECT_EQ(before.mode, after.mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedCall,
                         ::testing::Values(FailedCallRow{"FolderSyncIoError", sys::kFsyncFolder, EIO, false},
                                           FailedCallRow{"FolderSyncNoSpace", sys::kFsyncFolder, ENOSPC, false},
                                           FailedCallRow{"FolderSyncOverQuota", sys::kFsyncFolder, EDQUOT, false},
                                           FailedCallRow{"OwnerIoError", sys::kFchown, EIO, true},
                                           FailedCallRow{"OwnerOverQuota", sys::kFchown, EDQUOT, true},
                                           FailedCallRow{"FileSyncIoError", sys::kFsyncFile, EIO, true},
                                           FailedCallRow{"ModeIoError", sys::kFchmod, EIO, true},
                                           FailedCallRow{"AttributeNoSpace", sys::kFsetxattr, ENOSPC, true},
                                           FailedCallRow{"RenameIoError", sys::kRename, EIO, true}),
                         [](const ::testing::TestParamInfo<FailedCallRow>& tested) {
                             return std::string(tested.param.name);
                         });

struct InterruptedRow {
    const char* name;
    sys::Call call;
};
void PrintTo(const InterruptedRow& row, std::ostream* out) { *out << row.name; }
class InterruptedCall : public ::testing::TestWithParam<InterruptedRow> {};

// Network and FUSE file systems return EINTR where a local disk never does.
// Interrupted three times in a row, the call is made again each time and
// the save happens as if nothing had interrupted it.
TEST_P(InterruptedCall, IsMadeAgain) {
    const InterruptedRow& row = GetParam();
    OldFile old(0750);
    if (row.call == sys::kFsetxattr && !old.hasAttribute)
        GTEST_SKIP() << "the file system keeps no extended attributes";
    const Stat before = StatOf(old.path);
    sys::Reset();
    sys::Fail(row.call, EINTR, 3);
    const int saved = SaveNewContent(old.path);
    const int made = sys::Made(row.call);
    sys::Reset();
    ASSERT_GE(made, 1) << "the save made no " << sys::NameOf(row.call);
    EXPECT_EQ(1, saved) << "an interrupted " << sys::NameOf(row.call) << " failed the save";
    EXPECT_EQ(kNew, ReadFile(old.path));
    const Stat after = StatOf(old.path);
    EXPECT_EQ(before.uid, after.uid) << "the owner was not carried over";
    EXPECT_EQ(before.gid, after.gid);
    EXPECT_EQ(before.mode, after.mode);
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(old.dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Calls, InterruptedCall,
                         ::testing::Values(InterruptedRow{"FileSync", sys::kFsyncFile},
                                           InterruptedRow{"FolderSync", sys::kFsyncFolder},
                                           InterruptedRow{"Owner", sys::kFchown}, InterruptedRow{"Mode", sys::kFchmod},
                                           InterruptedRow{"Attribute", sys::kFsetxattr},
                                           InterruptedRow{"Link", sys::kLink}, InterruptedRow{"Rename", sys::kRename}),
                         [](const ::testing::TestParamInfo<InterruptedRow>& tested) {
                             return std::string(tested.param.name);
                         });

// An owner the saver may not set (EPERM) is no failure: the new file then
// belongs to the saver, and a set-user-ID or set-group-ID bit of the old
// file, which would now give the saver's identity to whoever runs it, is not
// carried over. The other bits are.
TEST(OwnerNotCarried, SetIdBitsAreDropped) {
    OldFile old(06755);
    ASSERT_EQ(06755u, ModeOf(old.path));
    sys::Reset();
    sys::Fail(sys::kFchown, EPERM, 1000);
    const int saved = SaveNewContent(old.path);
    sys::Reset();
    ASSERT_EQ(1, saved);
    EXPECT_EQ(kNew, ReadFile(old.path));
    const Stat now = StatOf(old.path);
    EXPECT_EQ(::geteuid(), now.uid);
    EXPECT_EQ(0755u, now.mode) << std::oct << "mode " << now.mode;
}

// The same without a stand-in: a user replaces another user's set-ID file in
// a folder anyone may write to.
TEST(OwnerNotCarried, AnotherUsersSetIdFileReplacedByAUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of two other users";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    const std::string path = dir / "tool.xml";
    WriteFile(path, kOld);
    ASSERT_EQ(0, ::chown(path.c_str(), korvan_test::kSomeoneElse, korvan_test::kSomeoneElse));
    ASSERT_EQ(0, ::chmod(path.c_str(), 06755));
    const int result = korvan_test::InChild([&] {
        if (!korvan_test::BecomeUser(kNobody)) return 2;
        return SaveNewContent(path) == 1 ? 0 : 1;
    });
    ASSERT_EQ(0, result);
    EXPECT_EQ(kNew, ReadFile(path));
    const Stat now = StatOf(path);
    EXPECT_EQ(kNobody, now.uid);
    EXPECT_EQ(0755u, now.mode) << std::oct << "mode " << now.mode;
}

}  // namespace
