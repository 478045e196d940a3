#ifndef KORVAN_ENGINE_FILES_H
#define KORVAN_ENGINE_FILES_H

#include <cstddef>
#include <string>
#include <vector>

namespace korvan::engine {

// Whether `path` names a regular file (after following links) that this
// process can open for reading. Never creates, changes, locks or blocks.
bool IsReadableRegularFile(const char* path);

// Opens a regular file for reading; -1 with `error` set otherwise.
int OpenForReading(const char* path, std::string& error);

// Replaces a file as a whole or not at all: the content goes to a temporary
// file beside the target, which is synced and then renamed over it. A link
// is followed to the file it names; an existing file keeps its permission
// bits. Until Commit succeeds, the old file is untouched, and an abandoned
// temporary file is removed.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Begin(const std::string& path, std::string& error);
    bool Write(const char* data, size_t length);
    bool Commit(std::string& error);
    void Abandon();

private:
    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;
};

}  // namespace korvan::engine

#endif
