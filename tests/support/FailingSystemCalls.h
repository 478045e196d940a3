// System calls that a test makes fail on purpose, as a failing disk, a full
// quota or an interrupting signal would. The test executable defines these
// functions itself: a definition in the executable comes before the C
// library's for every library the process loads, so the Korvan library
// calls them too. Each hands on to the C library's unless the test armed a
// failure for it. Include this header in exactly one source file of a test
// binary: it defines the functions, which a program may have only once.
// (The C library declares all but fsync as throwing nothing.)
#ifndef KORVAN_TESTS_SUPPORT_FAILING_SYSTEM_CALLS_H
#define KORVAN_TESTS_SUPPORT_FAILING_SYSTEM_CALLS_H

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvan_test::syscalls {

// fsync is told apart by what it syncs: a file, or the folder it lies in.
enum Call { kFsyncFile, kFsyncFolder, kFchown, kFchmod, kFsetxattr, kLink, kRename, kCalls };

inline const char* NameOf(Call call) {
    static const char* const kNames[kCalls] = {
        "fsync of the file", "fsync of the folder", "fchown", "fchmod", "fsetxattr", "linkat", "rename"};
    return kNames[call];
}

struct Plan {
    std::atomic<int> error{0};
    std::atomic<int> left{0};  // how many more calls fail
    std::atomic<int> made{0};  // calls made, failed ones included
};
inline Plan g_plans[kCalls];

// The next `times` calls of `call` fail with `error`.
inline void Fail(Call call, int error, int times = 1) {
    g_plans[call].error = error;
    g_plans[call].left = times;
}
inline int Made(Call call) { return g_plans[call].made; }
inline void Reset() {
    for (Plan& plan : g_plans) {
        plan.left = 0;
        plan.made = 0;
    }
}

// True, with errno set, when this call of `call` is one to fail.
inline bool Fails(Call call) {
    Plan& plan = g_plans[call];
    ++plan.made;
    for (int left = plan.left; left > 0;)
        if (plan.left.compare_exchange_weak(left, left - 1)) {
            errno = plan.error;
            return true;
        }
    return false;
}

template <class Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace korvan_test::syscalls

extern "C" {

int fsync(int fd) {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(int)>("fsync");
    struct stat st;
    bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    return Fails(folder ? kFsyncFolder : kFsyncFile) ? -1 : next(fd);
}

int fchown(int fd, uid_t owner, gid_t group) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(int, uid_t, gid_t)>("fchown");
    return Fails(kFchown) ? -1 : next(fd, owner, group);
}

int fchmod(int fd, mode_t mode) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(int, mode_t)>("fchmod");
    return Fails(kFchmod) ? -1 : next(fd, mode);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return Fails(kFsetxattr) ? -1 : next(fd, name, value, size, flags);
}

int link(const char* from, const char* to) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(const char*, const char*)>("link");
    return Fails(kLink) ? -1 : next(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Fails(kLink) ? -1 : next(fromFolder, from, toFolder, to, flags);
}

int rename(const char* from, const char* to) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    return Fails(kRename) ? -1 : next(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    using namespace korvan_test::syscalls;
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return Fails(kRename) ? -1 : next(fromFolder, from, toFolder, to);
}

}  // extern "C"

#endif
