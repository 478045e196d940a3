// Processes that fork while they use the library, as forking servers do. A
// child of a process whose other threads may be inside the library at the
// moment of the fork may use it only after exec: libxml2 keeps process-wide
// locks (its dictionaries' random seed, its thread defaults) that the child
// can inherit held by a thread it does not have. A child of a process whose
// other threads are outside the library (or that has no others) may use it
// at once. Each child runs under an alarm, so that a hang shows as one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Korvan.h"
#include "support/TestFiles.h"

namespace {

constexpr unsigned kChildAlarmSeconds = 120;  // a hang guard only
constexpr int kHung = 128 + SIGALRM;

const char kChildEnvironment[] = "KORVAN_FORK_TEST_SAVE_TO";

// What a child does with the library: opens a document, edits, saves and
// reads it back, converts a value. 0 when all of it worked.
int UseTheLibrary(const std::string& path) {
    CXMLDocment doc;
    if (doc.OpenXML("<r a='1'><b>text</b></r>") != 1) return 1;
    if (doc.GetRoot().AddChild("c", "more").IsNull()) return 2;
    if (doc.SaveAs(path.c_str()) != 1) return 3;
    CXMLDocment back;
    if (back.Open(path.c_str()) != 1 || back.SelectNodes("/r/*").GetCount() != 2) return 4;
    CString text;
    return CvtLongToString(42, text) == 1 && std::strcmp(text.GetString(), "42") == 0 ? 0 : 5;
}

// The program run after exec is this test binary again: with the variable
// set, it uses the library and ends before the tests would start.
[[maybe_unused]] const bool kRunAsChild = [] {
    const char* path = std::getenv(kChildEnvironment);
    if (path != nullptr) std::_Exit(UseTheLibrary(path));
    return false;
}();

// The exit status of the child, 128 + the signal when one ended it.
int Reap(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Four threads that open, query, edit and drop documents until told to stop.
class BusyThreads {
public:
    BusyThreads() {
        for (int t = 0; t < 4; ++t)
            m_threads.emplace_back([this] {
                while (!m_stop.load()) {
                    if (m_pause.load()) {
                        std::unique_lock<std::mutex> lock(m_mutex);
                        ++m_paused;
                        m_changed.notify_all();
                        m_changed.wait(lock, [this] { return !m_pause.load() || m_stop.load(); });
                        --m_paused;
                        continue;
                    }
                    CXMLDocment doc;
                    doc.OpenXML("<r a='1'><b>x</b><b>y</b></r>");
                    doc.SelectNodes("//b").GetCount();
                    doc.GetRoot().AddChild("c", "z");
                    CString xml;
                    doc.GetXML(xml);
                }
            });
    }
    ~BusyThreads() {
        m_stop.store(true);
        Resume();
        for (std::thread& thread : m_threads) thread.join();
    }
    // Returns once every thread waits outside the library.
    void Pause() {
        m_pause.store(true);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_paused == static_cast<int>(m_threads.size()); });
    }
    void Resume() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause.store(false);
        m_changed.notify_all();
    }

private:
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_pause{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_paused = 0;
};

// Children forked while four threads are busy in the library, each of which
// runs a program of its own (this binary again) that uses the library: none
// hangs, every one succeeds.
TEST(ForkedChildren, OfABusyHostUseTheLibraryAfterExec) {
    korvan_test::TempDir dir;
    BusyThreads busy;
    int hung = 0, failed = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string path = dir / ("child" + std::to_string(i) + ".xml");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(kChildAlarmSeconds);
            ::setenv(kChildEnvironment, path.c_str(), 1);
            char* const argv[] = {const_cast<char*>("fork_test"), nullptr};
            ::execv("/proc/self/exe", argv);
            ::_exit(126);
        }
        const int status = Reap(child);
        if (status == kHung) ++hung;
        if (status != 0 && status != kHung) ++failed;
    }
    EXPECT_EQ(0, hung) << "children hung";
    EXPECT_EQ(0, failed) << "children failed";
}

// Children forked while the host's other threads wait outside the library
// use it at once, without exec.
TEST(ForkedChildren, OfAHostWhoseOtherThreadsAreOutsideTheLibraryUseItAtOnce) {
    korvan_test::TempDir dir;
    BusyThreads busy;
    int hung = 0, failed = 0;
    for (int i = 0; i < 40; ++i) {
        busy.Pause();
        const std::string path = dir / ("child" + std::to_string(i) + ".xml");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(kChildAlarmSeconds);
            ::_exit(UseTheLibrary(path));
        }
        busy.Resume();
        const int status = Reap(child);
        if (status == kHung) ++hung;
        if (status != 0 && status != kHung) ++failed;
    }
    EXPECT_EQ(0, hung) << "children hung";
    EXPECT_EQ(0, failed) << "children failed";
}

}  // namespace
