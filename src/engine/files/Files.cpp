// The system calls behind files/ (see Files.h): opening by the exact name,
// reading at an offset, and the replacement of a file as a whole.
#include "engine/files/Files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "engine/SizeLimits.h"

namespace korvan::engine {
namespace {

#ifdef KORVAN_FAULT_INJECTION
bool g_namedTemporaryFiles = false;
#else
constexpr bool g_namedTemporaryFiles = false;
#endif

// libxml2 hands over its output 4000 bytes at a time; written as it comes,
// a large save makes a system call for each. Gathered, it makes one per MB.
constexpr size_t kChunkBytes = 1 << 20;

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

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

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The kernel's protected-symlinks rule: in a sticky folder anyone may write
// to, a link is followed only when it belongs to the user following it or
// to the folder's owner. Elsewhere anyone's link is followed. Kept here
// whatever the system's setting, so that a link another user plants in
// /tmp cannot send a save to a file of the saver's own.
bool MayFollow(const std::string& linkPath, const struct stat& link, std::string& error) {
    struct stat folder;
    if (::stat(DirectoryOf(linkPath).c_str(), &folder) != 0) {
        error = ErrnoText("cannot look at the folder of the link", linkPath, errno);
        return false;
    }
    const mode_t open = S_ISVTX | S_IWOTH;
    if ((folder.st_mode & open) != open || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return true;
    error = "'" + linkPath +
            "' is a link in a folder anyone may write to, and belongs neither to this user nor to the folder's "
            "owner: it is not followed";
    return false;
}

// The file a path finally names, following symbolic links, so that saving
// through a link replaces the file it points to rather than the link.
bool ResolveLinks(const std::string& path, std::string& target, std::string& error) {
    std::string current = path;
    for (int followed = 0;; ++followed) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current;  // what is missing or unreachable, the steps after it report
            return true;
        }
        if (followed == kMaxLinks) {
            error = ErrnoText("cannot save to", path, ELOOP);
            return false;
        }
        if (!MayFollow(current, st, error)) return false;
        char buffer[PATH_MAX];
        ssize_t n = ::readlink(current.c_str(), buffer, sizeof buffer);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
            error = ErrnoText("cannot read the link", current, n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        std::string link(buffer, static_cast<size_t>(n));
        if (!link.empty() && link[0] == '/') {
            current = link;
        } else {
            size_t slash = current.rfind('/');
            current.erase(slash == std::string::npos ? 0 : slash + 1);
            current += link;
        }
    }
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

// A name for a temporary file in `folder`, within the file system's limit
// on name length: ".<as much of the target's name as fits>.korvan-XXXXXX".
std::string TemporaryName(const std::string& folder, const std::string& base) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(::getpid()) << 16);
        for (unsigned char& r : random) {
            mix = mix * 6364136223846793005UL + 1442695040888963407UL;
            r = static_cast<unsigned char>(mix >> 33);
        }
    }
    std::string suffix = ".korvan-";
    for (unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    size_t room = nameMax > suffix.size() + 1 ? nameMax - suffix.size() - 1 : 0;
    return folder + "/." + base.substr(0, std::min(room, base.size())) + suffix;
}

// The namespaces of extended attributes that take privilege to set: a file
// capability, a security label, a trusted attribute. An old file's one that
// the saving process is refused cannot go onto the new file; it could not
// have set it itself either.
bool TakesPrivilege(const std::string& name) {
    return name.compare(0, 8, "trusted.") == 0 || name.compare(0, 9, "security.") == 0;
}

const char kAccessAcl[] = "system.posix_acl_access";

// Reads every extended attribute of `path` (a regular file, not a link).
bool ReadAttributes(const std::string& path, std::vector<std::pair<std::string, std::string>>& out,
                    std::string& error) {
    out.clear();
    std::string names;
    for (int attempt = 0;; ++attempt) {
        ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;  // the file system keeps none
        if (size >= 0) {
            names.assign(static_cast<size_t>(size), '\0');
            ssize_t got = size ? ::llistxattr(path.c_str(), &names[0], names.size()) : 0;
            if (got >= 0) {
                names.resize(static_cast<size_t>(got));
                break;
            }
        }
        if (errno != ERANGE || attempt == 8) {
            error = ErrnoText("cannot read the extended attributes of", path, errno);
            return false;
        }
    }
    for (size_t at = 0; at < names.size();) {
        std::string name(names.c_str() + at);
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        bool gone = false;
        for (int attempt = 0;; ++attempt) {
            ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (size >= 0) {
                value.assign(static_cast<size_t>(size), '\0');
                ssize_t got = size ? ::lgetxattr(path.c_str(), name.c_str(), &value[0], value.size()) : 0;
                if (got >= 0) {
                    value.resize(static_cast<size_t>(got));
                    break;
                }
            }
            if (errno == ENODATA) {
                gone = true;
                break;
            }
            if (errno != ERANGE || attempt == 8) {
                const int cause = errno;  // before anything allocates
                error.assign("cannot read the extended attribute '").append(name).append("' of '").append(path);
                error.append("': ").append(std::strerror(cause));
                return false;
            }
        }
        if (!gone) out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// Whether an unnamed file can be given a name later, through /proc.
bool CanBeNamed(int fd) {
    struct stat st;
    return ::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &st) == 0;
}

}  // namespace

bool CountsAsAbsent(const char* path) {
    struct stat st;
    // A name too long to look up names no file this path could reach, and
    // a save to it fails as well.
    if (::stat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
    return S_ISDIR(st.st_mode);
}

int OpenForReading(const char* path, std::string& error) {
    int fd = OpenQuietly(path);
    if (fd < 0) {
        error = ErrnoText("cannot read", path, errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = ErrnoText("cannot read", path, errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read '" + std::string(path) + "': it is not a regular file";
        ::close(fd);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxDocumentBytes) {
        error = "cannot read '" + std::string(path) + "': " + std::to_string(st.st_size) +
                " bytes, and a document may have no more than " + std::to_string(kMaxDocumentBytes);
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

ssize_t ReadSomeAt(int fd, char* buffer, size_t n, off_t offset) {
    for (;;) {
        ssize_t got = ::pread(fd, buffer, n, offset);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool ReadAllAt(int fd, char* buffer, size_t n, off_t offset) {
    size_t got = 0;
    while (got < n) {
        ssize_t read = ReadSomeAt(fd, buffer + got, n - got, offset + static_cast<off_t>(got));
        if (read <= 0) return false;
        got += static_cast<size_t>(read);
    }
    return true;
}

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Begin(const std::string& path, std::string& error) {
    Abandon();
    m_failed = m_tooLarge = m_unnamed = false;
    m_gathered = 0;
    m_size = 0;
    if (path.empty()) {
        error = "no file name to save to";
        return false;
    }
    if (!ResolveLinks(path, m_target, error)) return false;
    m_replaces = ::lstat(m_target.c_str(), &m_old) == 0;
    if (m_replaces && S_ISDIR(m_old.st_mode)) {
        error = "'" + path + "' is a folder";
        return false;
    }
    // The rename would put a regular file in place of a device, FIFO or
    // socket (as root, of /dev/null itself); Open never reads such a thing
    // either, so saving over one is refused.
    if (m_replaces && !S_ISREG(m_old.st_mode)) {
        error = "'" + path + "' is not a regular file";
        return false;
    }
    if (m_replaces && !ReadAttributes(m_target, m_attributes, error)) return false;
    m_folder = DirectoryOf(m_target);
    // A replacement is private until it takes the old file's mode; a new
    // file is made as any program makes one, which applies the umask and
    // the folder's default ACL.
    const mode_t mode = m_replaces ? 0600 : 0666;
    if (!g_namedTemporaryFiles) {
        m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (m_fd >= 0 && !CanBeNamed(m_fd)) {
            ::close(m_fd);
            m_fd = -1;
        } else if (m_fd >= 0) {
            m_unnamed = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = ErrnoText("cannot create a file beside", path, errno);
            return false;
        }
    }
    for (int attempt = 0; m_fd < 0; ++attempt) {
        std::string name = TemporaryName(m_folder, BaseOf(m_target));
        m_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_temp = name;
        } else if (errno != EEXIST || attempt == 100) {
            error = ErrnoText("cannot create a file beside", path, errno);
            return false;
        }
    }
    return true;
}

bool AtomicFile::WriteOut(const char* data, size_t length) {
    if (WriteAll(m_fd, data, length)) return true;
    m_error = errno;
    m_failed = true;
    return false;
}

bool AtomicFile::Write(const char* data, size_t length) {
    if (m_fd < 0 || m_failed) return false;
    if (length > MaxMarkupBytes() - m_size) {
        m_failed = m_tooLarge = true;
        return false;
    }
    m_size += length;
    if (!m_chunk) m_chunk.reset(new (std::nothrow) char[kChunkBytes]);
    if (!m_chunk) return WriteOut(data, length);
    while (length > 0) {
        if (m_gathered == 0 && length >= kChunkBytes) return WriteOut(data, length);
        size_t take = std::min(kChunkBytes - m_gathered, length);
        std::memcpy(m_chunk.get() + m_gathered, data, take);
        m_gathered += take;
        data += take;
        length -= take;
        if (m_gathered == kChunkBytes) {
            m_gathered = 0;
            if (!WriteOut(m_chunk.get(), kChunkBytes)) return false;
        }
    }
    return true;
}

bool AtomicFile::Rewind(std::string& error) {
    if (m_fd < 0) {
        error = "no file to write";
        return false;
    }
    if (m_failed) return !WriteFailed(error);
    bool wroteOut = m_size > m_gathered;
    m_size = 0;
    m_gathered = 0;
    if (wroteOut && (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)) {
        m_error = errno;
        m_failed = true;
    }
    return !WriteFailed(error);
}

bool AtomicFile::WriteFailed(std::string& error) const {
    if (!m_failed) return false;
    if (m_tooLarge)
        error = "the document's markup reaches 2 GiB, which no file a document is opened from may have";
    else
        error = ErrnoText("cannot write", m_target, m_error);
    return true;
}

bool AtomicFile::Flush(std::string& error) {
    if (m_fd < 0) {
        error = "no file to write";
        return false;
    }
    if (!m_failed && m_gathered > 0) {
        size_t gathered = m_gathered;
        m_gathered = 0;
        WriteOut(m_chunk.get(), gathered);
    }
    return !WriteFailed(error);
}

bool AtomicFile::CarryOverMetadata(std::string& error) {
    // The owner first: a change of owner drops the set-user-ID and
    // set-group-ID bits and any file capability, which come after.
    if (::fchown(m_fd, m_old.st_uid, m_old.st_gid) != 0) {
        // Not permitted for other owners; the file then belongs to us.
    }
    bool hadAccessAcl = false;
    for (const auto& [name, value] : m_attributes) {
        if (name == kAccessAcl) hadAccessAcl = true;
        if (::fsetxattr(m_fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
        if ((errno == EPERM || errno == EACCES) && TakesPrivilege(name)) continue;
        error = "cannot give the new '" + m_target + "' the extended attribute '" + name + "': " + std::strerror(errno);
        return false;
    }
    // A folder's default ACL gave the new file one the old file did not have.
    if (!hadAccessAcl && ::fremovexattr(m_fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        error = ErrnoText("cannot give the new file the ACL of", m_target, errno);
        return false;
    }
    // Last, since setting an ACL rewrites the permission bits.
    if (::fchmod(m_fd, m_old.st_mode & 07777) != 0) {
        error = ErrnoText("cannot give the new file the mode of", m_target, errno);
        return false;
    }
    return true;
}

bool AtomicFile::NameAndReplace(std::string& error) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    auto link = [&](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    // A new file takes its name in one step: nothing else is ever there.
    if (!m_replaces) {
        if (link(m_target)) return true;
        if (errno != EEXIST) {
            error = ErrnoText("cannot create", m_target, errno);
            return false;
        }
        // Someone made the file meanwhile: it is replaced like any other.
    }
    // Linux cannot link over an existing name, so the file is named beside
    // the target and renamed over it at once.
    for (int attempt = 0;; ++attempt) {
        std::string name = TemporaryName(m_folder, BaseOf(m_target));
        if (link(name)) {
            m_temp = name;
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            error = ErrnoText("cannot create a file beside", m_target, errno);
            return false;
        }
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        error = ErrnoText("cannot replace", m_target, errno);
        return false;
    }
    m_temp.clear();
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    if (!Flush(error) || (m_replaces && !CarryOverMetadata(error))) {
        Abandon();
        return false;
    }
    if (::fsync(m_fd) != 0) {
        error = ErrnoText("cannot write", m_target, errno);
        Abandon();
        return false;
    }
    if (m_unnamed) {
        if (!NameAndReplace(error)) {
            Abandon();
            return false;
        }
        ::close(m_fd);
        m_fd = -1;
    } else {
        bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        if (!closed) {
            error = ErrnoText("cannot write", m_target, errno);
            Abandon();
            return false;
        }
        if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
            error = ErrnoText("cannot replace", m_target, errno);
            Abandon();
            return false;
        }
        m_temp.clear();
    }
    // Make the new directory entry durable too.
    int dir = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    m_chunk.reset();
}

#ifdef KORVAN_FAULT_INJECTION
void UseNamedTemporaryFiles(bool named) { g_namedTemporaryFiles = named; }
#endif

}  // namespace korvan::engine
