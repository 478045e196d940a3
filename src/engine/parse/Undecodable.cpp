#include "engine/parse/Undecodable.h"

#include <libxml/xmlerror.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/files/Files.h"
#include "engine/text/Text.h"
#include "engine/tree/Tree.h"

namespace korvan::engine {
namespace {

// The line and column of the next character, as libxml2's parser counts
// them: a line feed, a carriage return and the pair of them each end a line.
class Position {
public:
    void Pass(const char* utf8, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c == '\n' && m_afterReturn) {
                m_afterReturn = false;
                continue;
            }
            m_afterReturn = c == '\r';
            if (c == '\n' || c == '\r') {
                ++m_line;
                m_column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++m_column;
            }
        }
    }
    int32_t line() const { return m_line; }
    int32_t column() const { return m_column; }

private:
    int32_t m_line = 1;
    int32_t m_column = 1;
    bool m_afterReturn = false;
};

// "0xFF 0x3C 0x2F 0x61": the four bytes of the file from `offset`, a byte
// past its end as 0x00; false when fewer than four are there.
bool FourBytes(int fd, off_t offset, std::string& text) {
    char bytes[4] = {};
    ssize_t got = ReadSomeAt(fd, bytes, sizeof bytes, offset);
    char shown[32];
    std::snprintf(shown, sizeof shown, "0x%02X 0x%02X 0x%02X 0x%02X", static_cast<unsigned char>(bytes[0]),
                  static_cast<unsigned char>(bytes[1]), static_cast<unsigned char>(bytes[2]),
                  static_cast<unsigned char>(bytes[3]));
    text = shown;
    return got == 4;
}

constexpr size_t kChunk = size_t{64} * 1024;

// The offset of the first byte that is not part of proper UTF-8, or -1.
off_t FirstBadUtf8(int fd, Position& at) {
    char buffer[kChunk + 4];
    size_t kept = 0;   // the start of a character cut off by the last read
    off_t offset = 0;  // of buffer[0] in the file
    for (;;) {
        ssize_t got = ReadSomeAt(fd, buffer + kept, kChunk, offset + static_cast<off_t>(kept));
        if (got < 0) return -1;
        const size_t n = kept + static_cast<size_t>(got);
        const size_t valid = ValidUtf8Prefix(buffer, n);
        at.Pass(buffer, valid);
        if (valid < n && (got == 0 || n - valid >= 4)) return offset + static_cast<off_t>(valid);
        if (got == 0) return -1;
        kept = n - valid;
        std::memmove(buffer, buffer + valid, kept);
        offset += static_cast<off_t>(valid);
    }
}

// The offset of the first byte that `cd` cannot convert to UTF-8, or -1.
off_t FirstUndecodable(int fd, iconv_t cd, Position& at) {
    char in[kChunk + 16];
    char out[4 * kChunk];
    size_t kept = 0;
    off_t offset = 0;
    for (;;) {
        ssize_t got = ReadSomeAt(fd, in + kept, kChunk, offset + static_cast<off_t>(kept));
        if (got < 0) return -1;
        size_t left = kept + static_cast<size_t>(got);
        if (left == 0) return -1;
        char* from = in;
        char* to = out;
        size_t room = sizeof out;
        const size_t result = iconv(cd, &from, &left, &to, &room);
        at.Pass(out, static_cast<size_t>(to - out));
        const off_t stopped = offset + (from - in);
        if (result == static_cast<size_t>(-1) && (errno == EILSEQ || (errno == EINVAL && got == 0))) return stopped;
        // A character cut off by the read (EINVAL) is read again whole.
        if (got == 0) return -1;
        std::memmove(in, from, left);
        kept = left;
        offset = stopped;
    }
}

}  // namespace

bool LocateUndecodableBytes(int fd, const std::string& declaration, ParseErrorInfo& error) {
    size_t length = 0;
    const char* named = PseudoAttribute(declaration.c_str(), "encoding", length);
    const std::string encoding = named ? std::string(named, length) : "UTF-8";
    for (const char* wide : {"UTF-16", "UTF-32", "UCS-2", "UCS-4", "ISO-10646-UCS"})
        if (strncasecmp(encoding.c_str(), wide, std::strlen(wide)) == 0) return false;
    Position at;
    std::string bytes;
    if (strcasecmp(encoding.c_str(), "UTF-8") == 0 || strcasecmp(encoding.c_str(), "UTF8") == 0) {
        const off_t bad = FirstBadUtf8(fd, at);
        if (bad < 0) return false;
        std::string reason = "Input is not proper UTF-8, indicate encoding !";
        if (FourBytes(fd, bad, bytes)) reason += "\nBytes: " + bytes;
        error = {XML_ERR_INVALID_CHAR, reason, at.line(), at.column()};
        return true;
    }
    Iconv cd("UTF-8", encoding.c_str());
    if (!cd.Usable()) return false;
    const off_t bad = FirstUndecodable(fd, cd.get(), at);
    if (bad < 0) return false;
    FourBytes(fd, bad, bytes);
    error = {XML_I18N_CONV_FAILED, "input conversion failed due to input error, bytes " + bytes, at.line(),
             at.column()};
    return true;
}

}  // namespace korvan::engine
