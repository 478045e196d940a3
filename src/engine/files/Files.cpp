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

// Makes `call` again for as long as a signal interrupts it. A local disk
// never interrupts these calls, but network and FUSE file systems do, and
// an interrupted step is no failure.
template <class Call>
auto Uninterrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

int OpenQuietly(const char* path) {
    // Non-blocking, so that a FIFO or a device cannot hang the open.
    return Uninterrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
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

// A folder, by its name relative to the folder open as `at` (or to the
// working directory): the save's every later step is taken relative to it.
// Opened for reading, which its sync needs; a folder the saver may write to
// but not read is opened as a place only (O_PATH), and `readable` is false.
int OpenFolder(int at, const std::string& name, bool& readable) {
    int fd = Uninterrupted([&] { return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    readable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = Uninterrupted([&] { return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
    return fd;
}

// Whether `base` can name a file in a folder: not "", "." or "..", which
// name the folder itself or its parent.
bool NamesAFile(const std::string& base) { return !base.empty() && base != "." && base != ".."; }

// The kernel's protected-symlinks rule: in a sticky folder anyone may write
// to, a link is followed only when it belongs to the user following it or
// to the folder's owner. Elsewhere anyone's link is followed. Kept here
// whatever the system's setting, so that a link another user plants in
// /tmp cannot send a save to a file of the saver's own.
bool MayFollow(int folder, const std::string& linkPath, const struct stat& link, std::string& error) {
    struct stat st;
    if (::fstat(folder, &st) != 0) {
        error = ErrnoText("cannot look at the folder of the link", linkPath, errno);
        return false;
    }
    const mode_t open = S_ISVTX | S_IWOTH;
    if ((st.st_mode & open) != open || link.st_uid == ::geteuid() || link.st_uid == st.st_uid) return true;
    error = "'" + linkPath +
            "' is a link in a folder anyone may write to, and belongs neither to this user nor to the folder's "
            "owner: it is not followed";
    return false;
}

// Where a save of `path` goes: the folder it lies in, opened once, and the
// name in it, following symbolic links at the end of the path to the file
// they finally name (each link's folder opened in turn, relative to the one
// before for a relative link), so that saving through a link replaces the
// file it points to rather than the link. Every later step works on the
// folder found here, so a folder on the path swapped meanwhile for another
// one, or for a link, changes nothing: the save lands in this folder or
// fails. `shown` is the file's path, for messages; `existing` is set to what
// is there under the name, when something is.
struct Target {
    int folder = -1;
    bool readable = false;  // see OpenFolder
    std::string base;
    std::string shown;
    bool exists = false;
    struct stat existing {};
};

bool FindTarget(const std::string& path, Target& target, std::string& error) {
    target.shown = path;
    target.base = BaseOf(path);
    target.folder = OpenFolder(AT_FDCWD, DirectoryOf(path), target.readable);
    if (target.folder < 0) {
        error = ErrnoText("cannot open the folder of", path, errno);
        return false;
    }
    for (int followed = 0;; ++followed) {
        if (!NamesAFile(target.base)) {
            error = "'" + path + "' is a folder";
            return false;
        }
        struct stat st;
        if (::fstatat(target.folder, target.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            // What is missing or unreachable, the steps after this report.
            target.exists = ::fstatat(target.folder, target.base.c_str(), &target.existing, AT_SYMLINK_NOFOLLOW) == 0;
            return true;
        }
        if (followed == kMaxLinks) {
            error = ErrnoText("cannot save to", path, ELOOP);
            return false;
        }
        if (!MayFollow(target.folder, target.shown, st, error)) return false;
        char buffer[PATH_MAX];
        ssize_t n = ::readlinkat(target.folder, target.base.c_str(), buffer, sizeof buffer);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
            error = ErrnoText("cannot read the link", target.shown, n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string link(buffer, static_cast<size_t>(n));
        const bool absolute = link[0] == '/';
        int next = OpenFolder(absolute ? AT_FDCWD : target.folder, DirectoryOf(link), target.readable);
        if (absolute) {
            target.shown = link;
        } else {
            size_t slash = target.shown.rfind('/');
            target.shown.erase(slash == std::string::npos ? 0 : slash + 1);
            target.shown += link;
        }
        ::close(target.folder);
        target.folder = next;
        if (next < 0) {
            error = ErrnoText("cannot open the folder of", target.shown, errno);
            return false;
        }
        target.base = BaseOf(link);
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

// A name for a temporary file in the folder open as `folder`, within the
// file system's limit on name length: ".<as much of the target's name as
// fits>.korvan-XXXXXX".
std::string TemporaryName(int folder, const std::string& base) {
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
    long limit = ::fpathconf(folder, _PC_NAME_MAX);
    size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    size_t room = nameMax > suffix.size() + 1 ? nameMax - suffix.size() - 1 : 0;
    return "." + base.substr(0, std::min(room, base.size())) + suffix;
}

// The namespaces of extended attributes that take privilege to set: a file
// capability, a security label, a trusted attribute. An old file's one that
// the saving process is refused cannot go onto the new file; it could not
// have set it itself either.
bool TakesPrivilege(const std::string& name) {
    return name.compare(0, 8, "trusted.") == 0 || name.compare(0, 9, "security.") == 0;
}

const char kAccessAcl[] = "system.posix_acl_access";

// Reads every extended attribute of the file at `path` (a regular file,
// not a link), which messages call `shown`.
bool ReadAttributes(const std::string& path, const std::string& shown,
                    std::vector<std::pair<std::string, std::string>>& out, std::string& error) {
    out.clear();
    std::string names;
    for (int attempt = 0;; ++attempt) {
        ssize_t size = Uninterrupted([&] { return ::llistxattr(path.c_str(), nullptr, 0); });
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;  // the file system keeps none
        if (size >= 0) {
            names.assign(static_cast<size_t>(size), '\0');
            ssize_t got = size ? Uninterrupted([&] { return ::llistxattr(path.c_str(), &names[0], names.size()); }) : 0;
            if (got >= 0) {
                names.resize(static_cast<size_t>(got));
                break;
            }
        }
        if (errno != ERANGE || attempt == 8) {
            error = ErrnoText("cannot read the extended attributes of", shown, errno);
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
            ssize_t size = Uninterrupted([&] { return ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0); });
            if (size >= 0) {
                value.assign(static_cast<size_t>(size), '\0');
                ssize_t got = size ? Uninterrupted([&] {
                    return ::lgetxattr(path.c_str(), name.c_str(), &value[0], value.size());
                })
                                   : 0;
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
                error.assign("cannot read the extended attribute '").append(name).append("' of '").append(shown);
                error.append("': ").append(std::strerror(cause));
                return false;
            }
        }
        if (!gone) out.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

// The name of what the descriptor `fd` has open, through /proc.
std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether an unnamed file can be given a name later, through /proc.
bool CanBeNamed(int fd) {
    struct stat st;
    return ::stat(ProcName(fd).c_str(), &st) == 0;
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
    Target target;
    bool found = FindTarget(path, target, error);
    m_folder = target.folder;  // closed by Abandon from here on
    m_folderReadable = target.readable;
    if (!found) return false;
    m_target = target.shown;
    m_base = target.base;
    m_replaces = target.exists;
    m_old = target.existing;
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
    // The old file's attributes are read through the folder found above
    // where /proc offers a name for it, else by its path.
    const std::string old = CanBeNamed(m_folder) ? ProcName(m_folder) + "/" + m_base : m_target;
    if (m_replaces && !ReadAttributes(old, m_target, m_attributes, error)) return false;
    // A replacement is private until it takes the old file's mode; a new
    // file is made as any program makes one, which applies the umask and
    // the folder's default ACL.
    const mode_t mode = m_replaces ? 0600 : 0666;
    if (!g_namedTemporaryFiles) {
        m_fd = Uninterrupted([&] { return ::openat(m_folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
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
        std::string name = TemporaryName(m_folder, m_base);
        m_fd = Uninterrupted(
            [&] { return ::openat(m_folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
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
    mode_t mode = m_old.st_mode & 07777;
    // The owner first: a change of owner drops the set-user-ID and
    // set-group-ID bits and any file capability, which come after.
    if (Uninterrupted([&] { return ::fchown(m_fd, m_old.st_uid, m_old.st_gid); }) != 0) {
        // Any other failure (an I/O error, the old owner's quota) fails the
        // save: the file would belong to the wrong user.
        auto mayNotSet = [] { return errno == EPERM || errno == EINVAL; };
        if (!mayNotSet()) {
            error = ErrnoText("cannot give the new file the owner of", m_target, errno);
            return false;
        }
        // The saver may not give the file to that owner (another user's
        // file, saved by a user who is not root; or an id this user
        // namespace does not map): the file stays the saver's, and keeps
        // the old group where it is one of the saver's own.
        if (Uninterrupted([&] { return ::fchown(m_fd, static_cast<uid_t>(-1), m_old.st_gid); }) != 0 && !mayNotSet()) {
            error = ErrnoText("cannot give the new file the group of", m_target, errno);
            return false;
        }
        struct stat now;
        if (::fstat(m_fd, &now) != 0) {
            error = ErrnoText("cannot look at the new file for", m_target, errno);
            return false;
        }
        // A set-ID bit on a file of another owner or group would lend the
        // saver's identity to whoever runs it.
        if (now.st_uid != m_old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != m_old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    }
    bool hadAccessAcl = false;
    for (const auto& attribute : m_attributes) {
        const std::string& name = attribute.first;
        const std::string& value = attribute.second;
        if (name == kAccessAcl) hadAccessAcl = true;
        if (Uninterrupted([&] { return ::fsetxattr(m_fd, name.c_str(), value.data(), value.size(), 0); }) == 0)
            continue;
        if ((errno == EPERM || errno == EACCES) && TakesPrivilege(name)) continue;
        error = "cannot give the new '" + m_target + "' the extended attribute '" + name + "': " + std::strerror(errno);
        return false;
    }
    // A folder's default ACL gave the new file one the old file did not have.
    if (!hadAccessAcl && Uninterrupted([&] { return ::fremovexattr(m_fd, kAccessAcl); }) != 0 && errno != ENODATA &&
        errno != ENOTSUP) {
        error = ErrnoText("cannot give the new file the ACL of", m_target, errno);
        return false;
    }
    // Last, since setting an ACL rewrites the permission bits.
    if (Uninterrupted([&] { return ::fchmod(m_fd, mode); }) != 0) {
        error = ErrnoText("cannot give the new file the mode of", m_target, errno);
        return false;
    }
    return true;
}

bool AtomicFile::NameAndReplace(std::string& error) {
    const std::string self = ProcName(m_fd);
    auto link = [&](const std::string& name) {
        return Uninterrupted(
                   [&] { return ::linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW); }) == 0;
    };
    // A new file takes its name in one step: nothing else is ever there.
    if (!m_replaces) {
        if (link(m_base)) return true;
        if (errno != EEXIST) {
            error = ErrnoText("cannot create", m_target, errno);
            return false;
        }
        // Someone made the file meanwhile: it is replaced like any other.
    }
    // Linux cannot link over an existing name, so the file is named beside
    // the target and renamed over it at once.
    for (int attempt = 0;; ++attempt) {
        std::string name = TemporaryName(m_folder, m_base);
        if (link(name)) {
            m_temp = name;
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            error = ErrnoText("cannot create a file beside", m_target, errno);
            return false;
        }
    }
    return Replace(error);
}

bool AtomicFile::Replace(std::string& error) {
    if (Uninterrupted([&] { return ::renameat(m_folder, m_temp.c_str(), m_folder, m_base.c_str()); }) != 0) {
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
    if (Uninterrupted([&] { return ::fsync(m_fd); }) != 0) {
        error = ErrnoText("cannot write", m_target, errno);
        Abandon();
        return false;
    }
    bool named = false;
    if (m_unnamed) {
        named = NameAndReplace(error);
    } else {
        // Closed before the rename, where a file system reports a failed
        // write-back. On Linux a close a signal interrupted has closed the
        // file all the same, and its content is synced already. A copy of
        // the descriptor stays open for the sync below.
        const int kept = ::dup(m_fd);
        const bool closed = kept >= 0 && (::close(m_fd) == 0 || errno == EINTR);
        if (!closed) error = ErrnoText("cannot write", m_target, errno);
        if (kept >= 0) m_fd = kept;  // the first is closed, whatever close() said
        named = closed && Replace(error);
    }
    // The new name is durable only once the folder is synced; until then a
    // power loss can bring the old name back. A folder that cannot be read
    // cannot be synced by itself: its file system is. A failure here fails
    // the save, although the new file has replaced the old one by now.
    if (named && Uninterrupted([&] { return m_folderReadable ? ::fsync(m_folder) : ::syncfs(m_fd); }) != 0) {
        error = ErrnoText("cannot sync the folder of", m_target, errno);
        named = false;
    }
    Abandon();
    return named;
}

void AtomicFile::Abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlinkat(m_folder, m_temp.c_str(), 0);
        m_temp.clear();
    }
    if (m_folder >= 0) {
        ::close(m_folder);
        m_folder = -1;
    }
    m_chunk.reset();
}

#ifdef KORVAN_FAULT_INJECTION
void UseNamedTemporaryFiles(bool named) { g_namedTemporaryFiles = named; }
#endif

}  // namespace korvan::engine
