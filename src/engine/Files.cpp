// File access by the exact name given: no URI handling, no "-" for standard
// streams, no decompression, no network.
#include "engine/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvan::engine {
namespace {

int OpenQuietly(const char* path) {
    // Non-blocking, so that a FIFO or a device cannot hang the open.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::string ErrnoText(const char* what, const std::string& path, int error) {
    return std::string(what) + " '" + path + "': " + std::strerror(error);
}

// The file a path finally names, following symbolic links, so that saving
// through a link replaces the file it points to rather than the link.
std::string FinalTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        char buffer[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) return current;
        std::string link(buffer, static_cast<size_t>(n));
        if (!link.empty() && link[0] == '/') {
            current = link;
        } else {
            size_t slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
        }
    }
    return current;
}

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool IsReadableRegularFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    int fd = OpenQuietly(path);
    if (fd < 0) return false;
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

int OpenForReading(const char* path, std::string& error) {
    int fd = OpenQuietly(path);
    if (fd < 0) {
        error = ErrnoText("cannot open", path, errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "'" + std::string(path) + "' is not a regular file";
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Begin(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "no file name to save to";
        return false;
    }
    m_target = FinalTarget(path);
    struct stat st;
    bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error = "'" + path + "' is a folder";
        return false;
    }
    // The rename would put a regular file in place of a device, FIFO or
    // socket (as root, of /dev/null itself); Open never reads such a thing
    // either, so saving over one is refused.
    if (exists && !S_ISREG(st.st_mode)) {
        error = "'" + path + "' is not a regular file";
        return false;
    }
    std::string base = m_target.substr(m_target.rfind('/') == std::string::npos ? 0 : m_target.rfind('/') + 1);
    std::string pattern = DirectoryOf(m_target) + "/." + base + ".korvan-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) {
        error = ErrnoText("cannot create a file beside", path, errno);
        return false;
    }
    m_temp.assign(name.data());
    // Keep an existing file's permission bits; a new file gets the usual
    // 0666 less the process's umask.
    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
        if (::fchown(m_fd, st.st_uid, st.st_gid) != 0) {
            // Not permitted for other owners; the file then belongs to us.
        }
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(m_fd, mode);
    return true;
}

bool AtomicFile::Write(const char* data, size_t length) {
    if (m_fd < 0 || m_failed) return false;
    if (!WriteAll(m_fd, data, length)) {
        m_error = errno;
        m_failed = true;
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (m_fd < 0) return false;
    if (m_failed) {
        error = ErrnoText("cannot write", m_target, m_error);
        Abandon();
        return false;
    }
    // Closed whether or not the sync worked, so a failed sync leaks no descriptor.
    bool synced = ::fsync(m_fd) == 0;
    int syncError = errno;
    bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced || !closed) {
        error = ErrnoText("cannot write", m_target, synced ? errno : syncError);
        Abandon();
        return false;
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        error = ErrnoText("cannot replace", m_target, errno);
        Abandon();
        return false;
    }
    m_temp.clear();
    // Make the new directory entry durable too.
    int dir = ::open(DirectoryOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::Abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
}

}  // namespace korvan::engine
