// What a save carries over from the file it replaces besides owner and mode:
// every extended attribute and the ACL (an ACL is the extended attribute
// system.posix_acl_access), put on the new file before it gets its name.
// Where one cannot be carried over the save fails and the old file stays,
// unless it is a trusted.* or security.* attribute the saving process has
// no privilege to set, which it could not have set itself either. A file
// with several hard links is replaced under the saved name only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "Korvan.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::InChild;
using korvan_test::kNobody;
using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::WriteFile;

const char kOld[] = "<old>content</old>\n";

std::map<std::string, std::string> Attributes(const std::string& path) {
    std::map<std::string, std::string> out;
    char names[65536];
    ssize_t n = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n;) {
        std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[65536];
        ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
        if (size >= 0) out[name] = std::string(value, static_cast<size_t>(size));
    }
    return out;
}

bool Set(const std::string& path, const std::string& name, const std::string& value) {
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// A POSIX ACL in the kernel's form: version 2, then (tag, permissions, id)
// entries in tag order.
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::string acl;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return acl;
}
constexpr uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20, kNoId = 0xFFFFFFFF;

// Skips the test where the file system keeps no user attributes or ACLs.
#define REQUIRE_ATTRIBUTES(path)                                                                 \
    do {                                                                                         \
        if (!Set(path, "user.probe", "1") && errno == ENOTSUP)                                   \
            GTEST_SKIP() << "the file system under " << path << " keeps no extended attributes"; \
        ::removexattr((path).c_str(), "user.probe");                                             \
    } while (0)

int Resave(const std::string& path) {
    CXMLDocment doc;
    if (doc.Open(path.c_str()) != 1) return -1;
    doc.GetRoot().AddChild("new", "text");
    return doc.Save();
}

TEST(SaveMetadata, ExtendedAttributesAndTheAclCarryOver) {
    TempDir dir;
    const std::string path = dir / "doc.xml";
    WriteFile(path, kOld);
    REQUIRE_ATTRIBUTES(path);
    ASSERT_TRUE(Set(path, "user.label", "confidential"));
    ASSERT_TRUE(Set(path, "user.empty", ""));
    ASSERT_TRUE(Set(path, "user.binary", std::string("\0\x01\xFF", 3)));
    // A service account may read the file; the group and others may not.
    const std::string acl =
        Acl({{kUserObj, 6, kNoId}, {kUser, 4, kNobody}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}});
    if (!Set(path, "system.posix_acl_access", acl))
        GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
    const auto before = Attributes(path);
    struct stat old;
    ASSERT_EQ(0, ::stat(path.c_str(), &old));

    ASSERT_EQ(1, Resave(path));
    EXPECT_NE(kOld, ReadFile(path)) << "the file was not replaced";
    EXPECT_EQ(before, Attributes(path));
    struct stat now;
    ASSERT_EQ(0, ::stat(path.c_str(), &now));
    EXPECT_NE(old.st_ino, now.st_ino);
    EXPECT_EQ(old.st_mode, now.st_mode);
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));
}

// A new file in a folder with a default ACL inherits one; a replacement
// must not, when the file it replaces had none.
TEST(SaveMetadata, NoAclTheOldFileDidNotHave) {
    TempDir dir;
    const std::string path = dir / "doc.xml";
    WriteFile(path, kOld);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    REQUIRE_ATTRIBUTES(path);
    const std::string inherit =
        Acl({{kUserObj, 7, kNoId}, {kUser, 7, kNobody}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
    if (!Set(dir.path(), "system.posix_acl_default", inherit))
        GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
    ASSERT_EQ(1, Resave(path));
    EXPECT_EQ(0u, Attributes(path).count("system.posix_acl_access"));
    EXPECT_EQ(0640u, korvan_test::ModeOf(path));
}

struct PrivilegeRow {
    const char* name;
    bool asNobody;
    bool carried;  // whether trusted.* and security.* come along
};
void PrintTo(const PrivilegeRow& row, std::ostream* out) { *out << row.name; }
class PrivilegedAttributes : public ::testing::TestWithParam<PrivilegeRow> {};

TEST_P(PrivilegedAttributes, CarriedWhereTheSaverMaySetThem) {
    const PrivilegeRow& row = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set trusted and security attributes";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    const std::string path = dir / "doc.xml";
    WriteFile(path, kOld);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
    REQUIRE_ATTRIBUTES(path);
    ASSERT_TRUE(Set(path, "user.kept", "always"));
    if (!Set(path, "trusted.korvan", "t") || !Set(path, "security.korvan", "s"))
        GTEST_SKIP() << "the file system keeps no trusted or security attributes";
    int result = InChild([&] {
        if (row.asNobody && !korvan_test::BecomeUser(kNobody)) return 2;
        return Resave(path) == 1 ? 0 : 1;
    });
    ASSERT_EQ(0, result);
    auto now = Attributes(path);
    EXPECT_EQ("always", now["user.kept"]);
    EXPECT_EQ(row.carried ? 1u : 0u, now.count("trusted.korvan"));
    EXPECT_EQ(row.carried ? 1u : 0u, now.count("security.korvan"));
}

INSTANTIATE_TEST_SUITE_P(Savers, PrivilegedAttributes,
                         ::testing::Values(PrivilegeRow{"Root", false, true}, PrivilegeRow{"User", true, false}),
                         [](const ::testing::TestParamInfo<PrivilegeRow>& tested) {
                             return std::string(tested.param.name);
                         });

// A user who may replace the file but not read its attributes: the save
// fails and the file keeps its content and its attributes.
TEST(SaveMetadata, AttributeThatCannotBeReadFailsTheSave) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot read";
    TempDir dir;
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    const std::string path = dir / "doc.xml";
    WriteFile(path, kOld);
    REQUIRE_ATTRIBUTES(path);
    ASSERT_TRUE(Set(path, "user.label", "confidential"));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
    int result = InChild([&] {
        if (!korvan_test::BecomeUser(kNobody)) return 2;
        CXMLDocment doc;
        if (doc.OpenXML("<new/>") != 1) return 3;
        return doc.SaveAs(path.c_str()) == 0 ? 0 : 1;
    });
    EXPECT_EQ(0, result);
    EXPECT_EQ(kOld, ReadFile(path));
    EXPECT_EQ("confidential", Attributes(path)["user.label"]);
    EXPECT_EQ((std::set<std::string>{"doc.xml"}), ListDir(dir.path()));
}

TEST(SaveMetadata, OnlyTheSavedNameOfAHardLinkedFileIsReplaced) {
    TempDir dir;
    WriteFile(dir / "a.xml", kOld);
    ASSERT_EQ(0, ::link((dir / "a.xml").c_str(), (dir / "b.xml").c_str()));
    ASSERT_EQ(1, Resave(dir / "a.xml"));
    EXPECT_NE(kOld, ReadFile(dir / "a.xml"));
    EXPECT_EQ(kOld, ReadFile(dir / "b.xml"));
}

}  // namespace
