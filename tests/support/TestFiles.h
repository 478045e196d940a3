// File-system helpers for the tests and the fuzz targets (so no gtest here):
// a private temporary folder, whole-file reads and writes, folder listings, a
// scoped working directory and umask, and a capture of what reaches file
// descriptors 1 and 2.
#ifndef KORVAN_TESTS_SUPPORT_TEST_FILES_H
#define KORVAN_TESTS_SUPPORT_TEST_FILES_H

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

#include "support/Strings.h"

namespace korvan_test {

// A folder of its own under TMPDIR (or /tmp), or under the folder given,
// removed with everything in it.
class TempDir {
public:
    TempDir() : TempDir(DefaultBase()) {}
    explicit TempDir(const std::string& base) {
        std::string pattern = base + "/korvan-test-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed under " + base);
        m_path = pattern;
    }
    ~TempDir() {
        // Permission tests may leave folders unreadable; give them back first.
        ::nftw(
            m_path.c_str(),
            [](const char* p, const struct stat* st, int type, struct FTW*) {
                if (type == FTW_D || type == FTW_DNR) ::chmod(p, (st->st_mode & 07777) | S_IRWXU);
                return 0;
            },
            16, FTW_PHYS);
        ::nftw(
            m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static std::string DefaultBase() {
        const char* base = std::getenv("TMPDIR");
        return base && *base ? base : "/tmp";
    }
    std::string m_path;
};

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Appends what is left of `f` to `out`; false on a read error.
inline bool ReadRest(FILE* f, std::string& out) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    return std::ferror(f) == 0;
}

// The whole file into `out`; false when it cannot be opened or read to its
// end, which tells a missing file from an empty one.
inline bool ReadFile(const std::string& path, std::string& out) {
    out.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool whole = ReadRest(f, out);
    std::fclose(f);
    return whole;
}

// What the file holds, or "<unreadable>" when it cannot be opened, which a
// comparison with expected content shows plainly.
inline std::string ReadFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "<unreadable>";
    std::string out;
    ReadRest(f, out);
    std::fclose(f);
    return out;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

// What a symbolic link names, or "<not a link>".
inline std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "<not a link>" : std::string(buffer, static_cast<size_t>(n));
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names in a folder (not recursive), so a test can see that nothing was
// left behind, such as a temporary file.
inline std::set<std::string> ListDir(const std::string& path) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& path) {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) == nullptr || ::chdir(path.c_str()) != 0)
            throw std::runtime_error("cannot change to " + path);
        m_previous = buffer;
    }
    ~ScopedCwd() {
        if (::chdir(m_previous.c_str()) != 0) std::abort();
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string m_previous;
};

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

// Sends file descriptors 1 and 2 to files of their own while it lives, so
// that anything written to the standard streams, by any layer and by any
// means (stdio, iostreams, write(2)), can be read back afterwards.
class OutputCapture {
public:
    explicit OutputCapture(const TempDir& dir) : m_out(dir / "captured-stdout"), m_err(dir / "captured-stderr") {
        std::fflush(nullptr);
        m_savedOut = Redirect(STDOUT_FILENO, m_out);
        m_savedErr = Redirect(STDERR_FILENO, m_err);
    }
    ~OutputCapture() { Restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Puts the streams back; returns what reached them meanwhile.
    void Restore() {
        if (m_savedOut < 0) return;
        std::fflush(nullptr);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    std::string Stdout() const { return ReadFile(m_out); }
    std::string Stderr() const { return ReadFile(m_err); }

private:
    static int Redirect(int fd, const std::string& path) {
        int saved = ::dup(fd);
        int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved < 0 || file < 0) throw std::runtime_error("cannot capture output");
        ::dup2(file, fd);
        ::close(file);
        return saved;
    }
    std::string m_out;
    std::string m_err;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

}  // namespace korvan_test

#endif
