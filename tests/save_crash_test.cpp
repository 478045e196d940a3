// A save killed at any instant. The new content is built in a file that has
// no name until it is complete, so a process killed part of the way through
// leaves the old file whole, or the new one, and nothing beside it but, when
// the kill lands between naming the finished file and renaming it over the
// target, a complete copy of the new file under its temporary name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace {

using korvan_test::ListDir;
using korvan_test::ReadFile;
using korvan_test::TempDir;
using korvan_test::WriteFile;

const char kOld[] = "<old>the file as it was</old>\n";

// Some 16 MB of markup: large enough that a save takes a while.
std::string LargeDocument() {
    std::string xml = "<big>";
    for (int i = 0; i < 300000; ++i) xml += "<item n='" + std::to_string(i) + "'>some text to fill it</item>";
    return xml + "</big>";
}

TEST(SaveKilled, LeavesTheOldOrTheNewFileAndNothingBesideIt) {
    TempDir dir;
    const std::string path = dir / "doc.xml";
    CXMLDocment doc;
    ASSERT_EQ(1, doc.OpenXML(LargeDocument().c_str()));
    // One save to learn what a whole new file holds and roughly how long a
    // save takes here, so the kills land inside saves.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, doc.SaveAs(path.c_str()));
    const auto saveTime = std::chrono::steady_clock::now() - start;
    const std::string whole = ReadFile(path);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count() * 3 / 2);

    for (int kill = 0; kill < 6; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        WriteFile(path, kOld);
        int ready[2];
        ASSERT_EQ(0, ::pipe(ready));
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            if (::write(ready[1], "r", 1) != 1) ::_exit(1);
            for (;;) doc.SaveAs(path.c_str());  // saves until it is killed
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(1, ::read(ready[0], &byte, 1));
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFSIGNALED(status));

        std::set<std::string> left = ListDir(dir.path());
        for (auto it = left.begin(); it != left.end();) {
            // Linux cannot link a file over an existing name, so the two
            // system calls that name and rename it leave that one instant.
            if (it->rfind(".doc.xml.korvan-", 0) == 0 && ReadFile(dir / *it) == whole) {
                std::remove((dir / *it).c_str());
                it = left.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ((std::set<std::string>{"doc.xml"}), left) << "something was left behind";
        const std::string now = ReadFile(path);
        EXPECT_TRUE(now == kOld || now == whole) << "a torn file of " << now.size() << " bytes";
    }
}

}  // namespace
