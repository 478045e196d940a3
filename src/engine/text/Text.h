// text/: the characters of the engine. Text at the library's boundary is in
// the character set of the process's LC_CTYPE locale (the C/POSIX locale
// counts as UTF-8); the engine works in UTF-8, and this folder carries text
// across between the two. It also says what XML takes as a name, as text
// and as a blank, and owns the engine's iconv converters.
//
// The face of text/: any engine folder may include it (it includes only the
// frame); nothing outside src/engine does.
#ifndef KORVAN_ENGINE_TEXT_TEXT_H
#define KORVAN_ENGINE_TEXT_TEXT_H

#include <iconv.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "Korvan.h"
#include "engine/Engine.h"

namespace korvan::engine {

// Crossing the boundary. Invalid input sequences become U+FFFD, and
// characters the locale's set cannot hold become '?'. UTF-8 locales take a
// fast path that makes no per-character library calls, and so does pure
// ASCII text in a legacy locale whose set writes ASCII as ASCII.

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

// Appends the UTF-8 bytes of the character `code` (at most 0x10FFFF).
void AppendUtf8(unsigned long code, std::string& out);

// True when none of the `n` bytes at `p` has its high bit set.
bool IsAscii(const char* p, size_t n);

// What XML takes as names, text and blanks, so that everything the engine
// builds can be written out and read back by the parser.

// The longest name, in bytes, that the parser reads back even with its limits
// lifted (libxml2's XML_MAX_TEXT_LENGTH). A longer one could be saved but the
// file would never open again, so the engine refuses it.
constexpr size_t kMaxNameLength = 10000000;

// An XML name without a colon (the parser's rules, XML 1.0 fifth edition), no
// longer than kMaxNameLength. Input is valid UTF-8.
bool IsNCName(const char* utf8, size_t length);

// True when every character of valid UTF-8 text is one XML 1.0 allows.
bool IsXmlText(const char* utf8, size_t length);

// XML's white space (the S of its grammar): space, tab, carriage return and
// line feed, and nothing else.
constexpr bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One iconv converter, closed when it goes: the one place the engine opens
// and closes them. A converter keeps state from one call to the next, so it
// serves one thread and is never shared.
class Iconv {
public:
    // iconv_open's answer when it cannot convert between the two sets.
    static iconv_t None() { return reinterpret_cast<iconv_t>(-1); }

    Iconv() = default;  // no converter
    Iconv(const char* to, const char* from) noexcept : m_cd(iconv_open(to, from)) {}
    // Takes over a converter handed on by release().
    explicit Iconv(iconv_t adopted) noexcept : m_cd(adopted) {}
    ~Iconv() { Close(); }
    Iconv(Iconv&& other) noexcept : m_cd(std::exchange(other.m_cd, None())) {}
    Iconv& operator=(Iconv&& other) noexcept {
        Iconv(std::move(other)).Swap(*this);
        return *this;
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool Usable() const { return m_cd != None(); }
    iconv_t get() const { return m_cd; }
    // Hands the converter on to a holder that cannot keep an Iconv (per-thread
    // storage that must stay trivially destructible); it comes back to be
    // closed through the adopting constructor.
    iconv_t release() { return std::exchange(m_cd, None()); }
    void Swap(Iconv& other) noexcept { std::swap(m_cd, other.m_cd); }

private:
    void Close() noexcept {
        if (Usable()) iconv_close(m_cd);
        m_cd = None();
    }
    iconv_t m_cd = None();
};

// Whether the `n` bytes at `bytes` (at most 512) come out of a conversion
// from the set `from` to the set `to` as the very same bytes: how the engine
// asks iconv itself whether a set writes a sample of characters as another
// set does.
bool ConvertsUnchanged(const char* to, const char* from, const char* bytes, size_t n);

}  // namespace korvan::engine

#endif
