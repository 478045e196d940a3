// Running part of a test in a child process, which can give up root, lower
// a resource limit or be killed without touching the test process itself.
#ifndef KORVAN_TESTS_SUPPORT_CHILD_PROCESS_H
#define KORVAN_TESTS_SUPPORT_CHILD_PROCESS_H

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace korvan_test {

// The unprivileged accounts a root test run hands files and links to.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kSomeoneElse = 65533;

// Runs `body` in a child and returns its exit code (128 + the signal when
// it was killed). The child leaves with _exit, so no test framework state
// is run down twice.
inline int InChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: becomes `uid` for good. Only root can.
inline bool BecomeUser(uid_t uid, gid_t gid = kNogroup) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::geteuid() == uid;
}

}  // namespace korvan_test

#endif
