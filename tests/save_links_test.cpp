// Saving through symbolic links. A save follows a link to the file it names,
// but only where the kernel's protected-symlinks rule would, whatever the
// system's setting: in a sticky folder anyone may write to (like /tmp), a
// link is followed only when it belongs to the saving user or to the
// folder's owner, so a link another user plants there cannot redirect a
// save onto one of the saver's own files. A loop, or more links than the
// kernel follows, fails the save and leaves every link as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/DocumentFiles.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::InChild;
using korvan_test::kNewDocumentXml;
using korvan_test::kNobody;
using korvan_test::kSomeoneElse;
using korvan_test::LinkTarget;
using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::Text;
using korvan_test::WriteFile;
using korvan_test::XmlOf;

const char kVictim[] = "<important>the saver's own file</important>\n";
const char kNew[] = "<new/>\n";

struct PlantedRow {
    const char* name;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t linkOwner;
    uid_t saver;
    bool followed;
};

void PrintTo(const PlantedRow& row, std::ostream* out) { *out << row.name; }

class PlantedLink : public ::testing::TestWithParam<PlantedRow> {};

// <dir>/shared/name.xml -> <dir>/own/important.xml, where <dir>/own belongs
// to the saver. The saver saves to shared/name.xml.
TEST_P(PlantedLink, FollowedOnlyWhereTheProtectedSymlinkRuleAllows) {
    const PlantedRow& row = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make links and folders of other users";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    const std::string shared = dir / "shared", own = dir / "own";
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 0755));
    ASSERT_EQ(0, ::chown(shared.c_str(), row.folderOwner, row.folderOwner));
    ASSERT_EQ(0, ::chmod(shared.c_str(), row.folderMode));
    ASSERT_EQ(0, ::mkdir(own.c_str(), 0755));
    ASSERT_EQ(0, ::chown(own.c_str(), row.saver, row.saver));
    WriteFile(own + "/important.xml", kVictim);
    ASSERT_EQ(0, ::chown((own + "/important.xml").c_str(), row.saver, row.saver));
    const std::string link = shared + "/name.xml";
    ASSERT_EQ(0, ::symlink((own + "/important.xml").c_str(), link.c_str()));
    ASSERT_EQ(0, ::lchown(link.c_str(), row.linkOwner, row.linkOwner));

    int saved = InChild([&] {
        if (row.saver != 0 && !korvan_test::BecomeUser(row.saver, row.saver)) return 3;
        CXMLDocment doc;
        if (doc.OpenXML("<new/>") != 1) return 4;
        return doc.SaveAs(link.c_str()) == 1 ? 0 : 5;
    });
    EXPECT_EQ(row.followed ? 0 : 5, saved);
    EXPECT_EQ(row.followed ? kNew : kVictim, ReadFile(own + "/important.xml"));
    EXPECT_EQ(own + "/important.xml", LinkTarget(link)) << "the link itself was replaced";
    EXPECT_EQ((std::set<std::string>{"name.xml"}), ListDir(shared));
    EXPECT_EQ((std::set<std::string>{"important.xml"}), ListDir(own));
}

const PlantedRow kPlanted[] = {
    {"AnotherUsersLinkInASharedFolder", 0, 01777, kNobody, 0, false},
    {"AnotherUsersLinkInASharedFolderSavedByAUser", 0, 01777, kSomeoneElse, kNobody, false},
    {"OwnLinkInASharedFolder", 0, 01777, 0, 0, true},
    {"FolderOwnersLinkInASharedFolder", kNobody, 01777, kNobody, 0, true},
    {"RootsLinkInRootsSharedFolderSavedByAUser", 0, 01777, 0, kNobody, true},
    {"AnotherUsersLinkInAFolderNotEveryoneWrites", 0, 0755, kNobody, 0, true},
    {"AnotherUsersLinkInAWorldWritableFolderWithoutStickyBit", 0, 0777, kNobody, 0, true},
    {"AnotherUsersLinkInAStickyFolderNotEveryoneWrites", 0, 01775, kNobody, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Links, PlantedLink, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<PlantedRow>& tested) {
                             return std::string(tested.param.name);
                         });

// The rule holds for every link of a chain, not only the first.
TEST(SaveThroughLinks, APlantedLinkFurtherAlongTheChainIsRefusedToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a link of another user";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
    const std::string shared = dir / "shared";
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 01777));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    WriteFile(dir / "important.xml", kVictim);
    ASSERT_EQ(0, ::symlink((dir / "important.xml").c_str(), (shared + "/planted.xml").c_str()));
    ASSERT_EQ(0, ::lchown((shared + "/planted.xml").c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::symlink((shared + "/planted.xml").c_str(), (dir / "mine.xml").c_str()));
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML("<new/>"));
    EXPECT_EQ(0, doc.SaveAs((dir / "mine.xml").c_str()));
    EXPECT_EQ(kVictim, ReadFile(dir / "important.xml"));
}

struct LoopRow {
    const char* name;
    int links;  // a chain of this many links, the last naming `loopsTo` (or doc.xml when empty)
    const char* loopsTo;
};

// A loop, or more links than the kernel follows in one lookup (40), fails
// both the open and the save, and every link stays as it was.
TEST(SaveThroughLinks, LoopsAndLongChainsFailAndLeaveEveryLink) {
    const LoopRow rows[] = {{"LinkToItself", 1, "link0.xml"},
                            {"TwoLinksNamingEachOther", 2, "link0.xml"},
                            {"LoopFurtherAlong", 3, "link1.xml"},
                            {"FortyOneLinks", 41, ""}};
    for (const LoopRow& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        WriteFile(dir / "doc.xml", kVictim);
        for (int i = 0; i < row.links; ++i) {
            std::string next =
                i + 1 < row.links ? "link" + std::to_string(i + 1) + ".xml" : (*row.loopsTo ? row.loopsTo : "doc.xml");
            ASSERT_EQ(0, ::symlink(next.c_str(), (dir / ("link" + std::to_string(i) + ".xml")).c_str()));
        }
        const std::set<std::string> before = ListDir(dir.path());
        CXMLDocment doc;
        EXPECT_EQ(0, doc.Open((dir / "link0.xml").c_str()));
        EXPECT_NE(std::string::npos, Text(doc.GetLastError()).find("Too many levels of symbolic links"))
            << Text(doc.GetLastError());
        ASSERT_EQ(1, doc.OpenXML("<new/>"));
        EXPECT_EQ(0, doc.Save());
        EXPECT_EQ(before, ListDir(dir.path()));
        for (int i = 0; i < row.links; ++i)
            EXPECT_NE("<not a link>", LinkTarget(dir / ("link" + std::to_string(i) + ".xml")));
        EXPECT_EQ(kVictim, ReadFile(dir / "doc.xml"));
    }
}

// Forty links, as many as the kernel follows, still reach the file.
TEST(SaveThroughLinks, FortyLinksAreFollowed) {
    TempDir dir;
    WriteFile(dir / "doc.xml", kVictim);
    for (int i = 0; i < 40; ++i) {
        std::string next = i + 1 < 40 ? "link" + std::to_string(i + 1) + ".xml" : "doc.xml";
        ASSERT_EQ(0, ::symlink(next.c_str(), (dir / ("link" + std::to_string(i) + ".xml")).c_str()));
    }
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open((dir / "link0.xml").c_str()));
    ASSERT_EQ(1, doc.OpenXML("<new/>"));
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ(kNew, ReadFile(dir / "doc.xml"));
    EXPECT_EQ("link1.xml", LinkTarget(dir / "link0.xml"));
}

// A link to nothing yet names no file, so Open starts a new document; the
// save creates the file the link names, in its folder.
TEST(SaveThroughLinks, DanglingLinkCreatesTheFileItNames) {
    TempDir dir;
    ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0700));
    ASSERT_EQ(0, ::symlink("sub/new.xml", (dir / "link.xml").c_str()));
    CXMLDocment doc;
    ASSERT_EQ(1, doc.Open((dir / "link.xml").c_str()));
    EXPECT_EQ(kNewDocumentXml, XmlOf(doc));
    EXPECT_EQ(1, doc.Save());
    EXPECT_EQ(kNewDocumentXml, ReadFile(dir / "sub/new.xml"));
    EXPECT_EQ("sub/new.xml", LinkTarget(dir / "link.xml"));
    EXPECT_EQ((std::set<std::string>{"new.xml"}), ListDir(dir / "sub"));
}

}  // namespace
