// Text at the library's boundary is in the character set of the process's
// LC_CTYPE locale (the C/POSIX locale counts as UTF-8); the engine works in
// UTF-8. Invalid input sequences become U+FFFD, and characters the locale's
// set cannot hold become '?'. UTF-8 locales take a fast path that makes no
// per-character library calls, and so does pure ASCII text in a legacy
// locale whose set writes ASCII as ASCII.
#ifndef KORVAN_ENGINE_TEXT_TEXT_CODEC_H
#define KORVAN_ENGINE_TEXT_TEXT_CODEC_H

#include <cstddef>
#include <cstring>
#include <string>

#include "Korvan.h"
#include "engine/Engine.h"

namespace korvan::engine {

// The UTF-8 form of host text. Refers to the host's own bytes when they are
// already valid UTF-8, so it must not outlive the CString it came from.
// Made from a CString, it ends in a zero byte (the host's own, or its
// copy's), so its data() serves where libxml2 wants a zero-terminated string.
class EngineText {
public:
    explicit EngineText(const CString& host);
    EngineText(const char* host, size_t length);
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    const unsigned char* xml() const { return reinterpret_cast<const unsigned char*>(m_data); }
    std::string str() const { return std::string(m_data, m_size); }

private:
    void Convert(const char* host, size_t length);
    std::string m_storage;
    const char* m_data = "";
    size_t m_size = 0;
};

// Stores UTF-8 engine text into a host string.
void ToHost(const char* utf8, size_t length, CString& out);
inline void ToHost(const std::string& utf8, CString& out) { ToHost(utf8.data(), utf8.size(), out); }
// The same, handing the text itself over when it needs no conversion.
void ToHost(std::string&& utf8, CString& out);
// The same for a zero-ended text as libxml2 keeps it, null reading as "".
inline void ZeroEndedToHost(const char* utf8, CString& out) {
    if (utf8 == nullptr) utf8 = "";
    ToHost(utf8, std::strlen(utf8), out);
}

// True when the current locale's character set is UTF-8 (or C/POSIX).
bool HostIsUtf8();

// ConverterReuse (Engine.h) makes the conversions on a thread share one
// converter each way while it lives.

// Length of the valid UTF-8 prefix of [p, p+n).
size_t ValidUtf8Prefix(const char* p, size_t n);

}  // namespace korvan::engine

#endif
