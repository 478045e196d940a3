// A private scratch folder, whole-file reads and writes, and a capture of
// what reaches file descriptors 1 and 2, for the fault, bad-input and thread
// tests.
#ifndef KORVAN_TESTS_SCRATCH_FILES_H
#define KORVAN_TESTS_SCRATCH_FILES_H

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace korvan_scratch {

// A folder of its own under TMPDIR (or /tmp), removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvan-scratch-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchDir() {
        ::nftw(
            m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "";
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

// Sends file descriptors 1 and 2 to files of their own while it lives, so
// that whatever reaches them, by any means, can be read back.
class StdStreamsCapture {
public:
    explicit StdStreamsCapture(const ScratchDir& dir) : m_out(dir / "fd1"), m_err(dir / "fd2") {
        std::fflush(nullptr);
        m_savedOut = Redirect(STDOUT_FILENO, m_out);
        m_savedErr = Redirect(STDERR_FILENO, m_err);
    }
    ~StdStreamsCapture() { Restore(); }
    StdStreamsCapture(const StdStreamsCapture&) = delete;
    StdStreamsCapture& operator=(const StdStreamsCapture&) = delete;

    // Puts the streams back; afterwards Stdout and Stderr give what reached them.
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

}  // namespace korvan_scratch

#endif
