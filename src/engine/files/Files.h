// files/: system calls on named files and open descriptors. Files are
// opened by the exact name given (no URI handling, no "-" for standard
// streams, no decompression, no network), read in full or at an offset,
// and replaced as a whole or not at all.
//
// The face of files/: parse/, write/ and the frame's sources may include it
// (it includes only the frame); nothing outside src/engine does.
#ifndef KORVAN_ENGINE_FILES_FILES_H
#define KORVAN_ENGINE_FILES_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvan::engine {

// Whether a document opened on `path` starts empty: nothing is there (no
// such file or folder) or a folder is. Anything else, a file that cannot be
// read included, is for loading, and a failed load says why: counting it as
// absent would let the next save replace a file nobody read. Never opens,
// creates, changes or locks anything.
bool CountsAsAbsent(const char* path);

// Opens a regular file of less than 2 GiB for reading; -1 with `error` set
// ("cannot read 'path': ...") otherwise. The size is looked at before
// anything is read.
int OpenForReading(const char* path, std::string& error);

// Reads up to `n` bytes of `fd` at `offset`, going on when a signal
// interrupts the read: -1 with errno on failure, 0 at the end of the file.
ssize_t ReadSomeAt(int fd, char* buffer, size_t n, off_t offset);

// Reads exactly `n` bytes of `fd` at `offset`; false when the file fails
// or ends first (what was read is then left in `buffer`).
bool ReadAllAt(int fd, char* buffer, size_t n, off_t offset);

// Replaces a file as a whole or not at all. The content goes to a new file
// in the target's folder, unnamed where the file system allows (O_TMPFILE),
// so that a crash leaves nothing behind, and otherwise under a temporary
// name. Only when all of it is written and synced does it take the old
// file's owner, mode, extended attributes and ACLs, get a name and replace
// the target by rename. Until Commit succeeds the old file is untouched.
//
// Links are followed to the file they name, as the kernel's
// protected-symlinks rule allows whatever the system's setting: in a
// sticky folder anyone may write to, only a link of the saving user or of
// the folder's owner. A target with several hard links is replaced under
// the one name only.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Begin(const std::string& path, std::string& error);
    // Gathers writes into large chunks. False once anything failed, also
    // when the content reaches 2 GiB, which would not open again.
    bool Write(const char* data, size_t length);
    // Drops everything written so far, to write the content again.
    bool Rewind(std::string& error);
    // Why a Write failed; false when none did.
    bool WriteFailed(std::string& error) const;
    // Writes out what is gathered, after which descriptor() reads the
    // content written so far from its start.
    bool Flush(std::string& error);
    int descriptor() const { return m_fd; }
    bool Commit(std::string& error);
    void Abandon();

private:
    bool WriteOut(const char* data, size_t length);
    bool CarryOverMetadata(std::string& error);
    bool NameAndReplace(std::string& error);
    bool Replace(std::string& error);

    std::string m_target;           // the path, links followed: for messages
    int m_folder = -1;              // the target's folder, opened once; every step works in it
    bool m_folderReadable = false;  // whether it can be synced by itself
    std::string m_base;             // the target's name in it
    std::string m_temp;             // the temporary name in it, while there is one
    bool m_unnamed = false;
    bool m_replaces = false;  // whether a file is there to replace
    struct stat m_old {};
    std::vector<std::pair<std::string, std::string>> m_attributes;  // the old file's extended attributes
    int m_fd = -1;
    std::unique_ptr<char[]> m_chunk;
    size_t m_gathered = 0;
    uint64_t m_size = 0;
    bool m_failed = false;
    bool m_tooLarge = false;
    int m_error = 0;
};

#ifdef KORVAN_FAULT_INJECTION
// Makes saves use a named temporary file, as where O_TMPFILE is missing.
void UseNamedTemporaryFiles(bool named);
#endif

}  // namespace korvan::engine

#endif
