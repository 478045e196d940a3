// Saving while another process keeps swapping the folder on the target's
// path: for a link to another folder, or for another folder outright, each
// swap one atomic exchange of two names. Each save lands whole in the folder
// it found at the start, or fails, and leaves no file behind in either
// folder: every step after the first works on that folder, not on its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::TempDir;

// The names in the folder open as `fd`, wherever it is now.
std::set<std::string> NamesIn(int fd) { return korvan_test::ListDir("/proc/self/fd/" + std::to_string(fd)); }

std::string ContentIn(int fd, const char* name) {
    return korvan_test::ReadFile("/proc/self/fd/" + std::to_string(fd) + "/" + name);
}

struct SwapRow {
    const char* name;
    bool swapForALink;  // `work` trades places with a link to folder B, else with folder B itself
};
void PrintTo(const SwapRow& row, std::ostream* out) { *out << row.name; }
class FolderSwap : public ::testing::TestWithParam<SwapRow> {};

TEST_P(FolderSwap, EachSaveLandsInOneFolderAndNothingIsLeftBehind) {
    const SwapRow& row = GetParam();
    TempDir dir;
    // `work` is folder A; `other` is folder B, or a link to it.
    const std::string work = dir / "work", other = dir / "other", b = dir / "b";
    ASSERT_EQ(0, ::mkdir(work.c_str(), 0700));
    if (row.swapForALink) {
        ASSERT_EQ(0, ::mkdir(b.c_str(), 0700));
        ASSERT_EQ(0, ::symlink(b.c_str(), other.c_str()));
    } else {
        ASSERT_EQ(0, ::mkdir(other.c_str(), 0700));
    }
    const int folderA = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folderB = ::open((row.swapForALink ? b : other).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderA, 0);
    ASSERT_GE(folderB, 0);
    if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0 ||
        ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "the file system cannot exchange two names";

    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        for (;;) ::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    }
    const std::string path = work + "/doc.xml";
    int saved = 0, misplaced = 0;
    std::set<std::string> strays;
    for (int i = 0; i < 1000 && strays.empty() && misplaced == 0; ++i) {
        const std::string content = "<save n=\"" + std::to_string(i) + "\"/>\n";
        CXMLDocment doc;
        ASSERT_EQ(1, doc.OpenXML(content.c_str()));
        if (doc.SaveAs(path.c_str()) != 1) continue;
        ++saved;
        if (ContentIn(folderA, "doc.xml") != content && ContentIn(folderB, "doc.xml") != content) ++misplaced;
        for (int fd : {folderA, folderB})
            for (const std::string& name : NamesIn(fd))
                if (name != "doc.xml") strays.insert(name);
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_TRUE(strays.empty()) << "left behind: " << *strays.begin();
    EXPECT_EQ(0, misplaced) << "a successful save is in neither folder, whole";
    EXPECT_GT(saved, 0) << "no save succeeded while the folders were swapped";
    ::close(folderA);
    ::close(folderB);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, FolderSwap, ::testing::Values(SwapRow{"ForALinkToAnotherFolder", true}, SwapRow{"ForAnotherFolder", false}),
    [](const ::testing::TestParamInfo<SwapRow>& tested) { return std::string(tested.param.name); });

}  // namespace
