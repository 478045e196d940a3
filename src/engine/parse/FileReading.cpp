#include "engine/parse/FileReading.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/Libxml2Versions.h"
#include "engine/files/Files.h"
#include "engine/parse/AttributeCounter.h"
#include "engine/parse/Declaration.h"

namespace korvan::engine {
namespace {

// The first pass reads through a buffer on the stack. On the heap, the free
// of a block of 64 KiB or more is glibc's cue to merge every free chunk a
// document let go of before and to hand the top of the heap back to the
// kernel: the tree built right after then faulted in all its pages again
// (some 145,000 for a 40 MB file), where it could have reused them.
constexpr size_t kReadChunk = size_t{16} * 1024;

}  // namespace

bool ScanFile(int fd, std::string& head, size_t& total, bool& tooMany, ParseErrorInfo& error) {
    head.clear();
    total = 0;
    std::array<char, kReadChunk> chunk;
    std::optional<AttributeCounter> counter;
    tooMany = false;
    for (;;) {
        ssize_t got = ReadSomeAt(fd, chunk.data(), chunk.size(), static_cast<off_t>(total));
        if (got < 0) {
            error = {XML_IO_LOAD_ERROR, std::string("cannot read the file: ") + std::strerror(errno), 0, 0};
            return false;
        }
        if (got == 0) break;
        if (total + static_cast<size_t>(got) > static_cast<size_t>(INT32_MAX)) {
            error = {XML_ERR_INTERNAL_ERROR, "The file is too large to parse", 0, 0};
            return false;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
        size_t n = static_cast<size_t>(got);
        if (head.size() < kDeclarationProbeLength)
            head.append(chunk.data(), std::min(n, kDeclarationProbeLength - head.size()));
        // The code unit is told from the first bytes, which the first read
        // holds (a file shorter than a read ends there).
        if (!counter) counter.emplace(bytes, n);
        if (!tooMany && !counter->Feed(bytes, n)) tooMany = true;
        total += n;
    }
    return true;
}

int FileReader::Read(void* context, char* buffer, int length) {
    auto* self = static_cast<FileReader*>(context);
    if (length <= 0) return 0;
    ssize_t got = ReadSomeAt(self->fd, buffer, static_cast<size_t>(length), self->offset);
    if (got < 0) return -1;
    self->offset += got;
    return static_cast<int>(got);
}

xmlParserCtxtPtr FileReader::NewContext(FileReader& reader) {
    return libxml2::NewContextReading(&FileReader::Read, &reader);
}

bool ReadWhole(int fd, size_t size, std::string& bytes) {
    bytes.clear();
    bytes.reserve(size);
    char chunk[65536];
    for (;;) {
        ssize_t got = ReadSomeAt(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
        if (got < 0) return false;
        if (got == 0) return true;
        if (bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(INT32_MAX)) return false;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace korvan::engine
