// Text crossing between the host's character set and the engine's UTF-8.
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/ThreadExit.h"
#include "engine/text/Text.h"

namespace korvan::engine {
namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsUtf8Codeset(const char* codeset) {
    if (codeset == nullptr || *codeset == '\0') return true;
    // The C/POSIX locale reports ASCII; it counts as UTF-8 here.
    switch (codeset[0]) {
        case 'U':
            return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "US-ASCII") == 0;
        case 'u':
            return std::strcmp(codeset, "utf8") == 0;
        case 'A':
            return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
        default:
            return false;
    }
}

// Whether every ASCII character is the same byte in `codeset` as in UTF-8,
// both ways: then pure ASCII text needs no conversion. Asked of iconv
// itself, since a few legacy sets (VISCII, TCVN) put letters on control
// codes.
bool KeepsAscii(const char* codeset) {
    char ascii[127];
    for (int i = 0; i < 127; ++i) ascii[i] = static_cast<char>(i + 1);
    return ConvertsUnchanged("UTF-8", codeset, ascii, sizeof ascii) &&
           ConvertsUnchanged(codeset, "UTF-8", ascii, sizeof ascii);
}

// What the current locale's character set means for text crossing the
// boundary. nl_langinfo is cheap; what it names is looked into again only
// when it names something else than last time on this thread.
enum class HostSet { kUtf8, kKeepsAscii, kOther };

struct CodesetVerdict {
    const char* codeset;  // as nl_langinfo returned it
    char name[40];        // a copy, in case that storage is reused for another set
    HostSet verdict;
};
thread_local CodesetVerdict t_verdict{};

HostSet Judge(const char* codeset) {
    return IsUtf8Codeset(codeset) ? HostSet::kUtf8 : KeepsAscii(codeset) ? HostSet::kKeepsAscii : HostSet::kOther;
}

// The name of the C locale's set, which every process starts in. The C
// library keeps it in its own image for the life of the process, so its
// address alone tells it: no other name is ever stored there. It is read
// at load from a C locale object that is kept for the life of the process
// too, in case a C library builds that object on the heap. (Until then it
// is null, and the C locale takes the way every other locale takes.)
struct CLocaleSet {
    locale_t locale = static_cast<locale_t>(nullptr);
    const char* codeset = nullptr;
    HostSet verdict = HostSet::kOther;
};
CLocaleSet MakeCLocaleSet() {
    CLocaleSet made;
    made.locale = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    if (made.locale != static_cast<locale_t>(nullptr)) made.codeset = nl_langinfo_l(CODESET, made.locale);
    if (made.codeset != nullptr) made.verdict = Judge(made.codeset);
    return made;
}
const CLocaleSet g_cLocale = MakeCLocaleSet();

// Any set but the C locale's: the verdict kept for this thread when it is
// still the same set, else a new one.
[[gnu::noinline]] HostSet ClassifyOther(const char* codeset) {
    CodesetVerdict& cached = t_verdict;
    // The same storage; the name is compared too, in case it was reused for
    // another set. libc's comparison reads a word at a time, where a loop of
    // our own pays per letter.
    if (codeset != nullptr && codeset == cached.codeset && std::strcmp(codeset, cached.name) == 0)
        return cached.verdict;
    HostSet verdict = Judge(codeset);
    if (codeset != nullptr && std::strlen(codeset) < sizeof cached.name) {
        cached.codeset = codeset;
        std::strcpy(cached.name, codeset);
        cached.verdict = verdict;
    }
    return verdict;
}

inline HostSet Classify(const char* codeset) {
    if (codeset != nullptr && codeset == g_cLocale.codeset) return g_cLocale.verdict;
    return ClassifyOther(codeset);
}

// True when every one of the `n` bytes is 0x01 to 0x7F, looked at eight at
// a time: a byte with its high bit set shows in the word itself, a zero
// byte in (word - ones) & ~word (exactly for the lowest one, which is all
// that matters here).
bool IsNonZeroAscii(const char* p, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if ((word | ((word - kOnes) & ~word)) & kHighBits) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) - 1u >= 0x7Fu) return false;
    return true;
}

// The converters of a thread, for the host's set they were opened for:
// kept from one string to the next, since opening one costs far more than
// converting a short text. iconv_t is stateful and cannot be shared between
// threads, so each thread keeps its own; a thread's exit closes them
// through a key whose destructor is this file's, and unloading the library
// deletes that key (as the node records' cache does), so that no exit
// calls into a library that is gone. Where the key cannot be had, the
// converters live for one operation (while a ConverterReuse lives on the
// thread, see Engine.h) or for one string. The storage itself is trivially
// destructible, so that it keeps nothing from unloading. Only non-ASCII
// text in locales whose character set is not UTF-8 pays for any of this.
struct ReusedConverters {
    iconv_t toUtf8;
    iconv_t fromUtf8;
    char codeset[40];  // the set they were opened for ("" when none)
    int depth;         // ConverterReuse objects alive on this thread
    bool kept;         // the thread's exit closes them
};
thread_local ReusedConverters t_reused{Iconv::None(), Iconv::None(), "", 0, false};

void CloseReused(ReusedConverters& reused) {
    Iconv toUtf8(std::exchange(reused.toUtf8, Iconv::None()));  // both closed here
    Iconv fromUtf8(std::exchange(reused.fromUtf8, Iconv::None()));
    reused.codeset[0] = '\0';
}

// A thread's exit, or the library's unload on the unloading thread, closes
// its converters.
ThreadExitRelease g_release([](void* reused) {
    auto* converters = static_cast<ReusedConverters*>(reused);
    CloseReused(*converters);
    converters->kept = false;
});

// Whether the thread may keep its converters: once its exit will close them.
bool MayKeep(ReusedConverters& reused) {
    if (reused.kept) return true;
    if (!g_release.Register(&reused)) return false;
    reused.kept = true;
    return true;
}

// The converter for one string: the thread's own, kept for the next string
// where it may keep one, else one for this string alone.
class Converter {
public:
    Converter(const char* to, const char* from) {
        bool toUtf8 = std::strcmp(to, "UTF-8") == 0;
        const char* codeset = toUtf8 ? from : to;
        ReusedConverters& reused = t_reused;
        if (std::strlen(codeset) < sizeof reused.codeset && (reused.depth > 0 || MayKeep(reused))) {
            if (std::strcmp(reused.codeset, codeset) != 0) {
                CloseReused(reused);
                std::strcpy(reused.codeset, codeset);
            }
            iconv_t& slot = toUtf8 ? reused.toUtf8 : reused.fromUtf8;
            if (slot == Iconv::None()) slot = Iconv(to, from).release();
            m_cd = slot;
            return;
        }
        m_owned = Iconv(to, from);
        m_cd = m_owned.get();
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool Usable() const { return m_cd != Iconv::None(); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
    Iconv m_owned;  // when the converter is for this string alone
};

// Runs iconv over the whole input; on a sequence it cannot take, appends
// `substitute` and skips `skip(p, left)` input bytes.
template <class Skip>
void RunIconv(iconv_t cd, const char* in, size_t n, std::string& out, const char* substitute, Skip skip) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[4096];
    char* src = const_cast<char*>(in);
    size_t left = n;
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end).
            out += substitute;
            size_t step = skip(src, left);
            src += step;
            left -= step;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buffer;
    size_t room = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
}

size_t Utf8SequenceLength(const char* p, size_t left) {
    size_t valid = ValidUtf8Prefix(p, left < 4 ? left : 4);
    if (valid > 0) {
        unsigned char c = static_cast<unsigned char>(*p);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return len <= left ? len : left;
    }
    return 1;
}

}  // namespace

bool HostIsUtf8() { return Classify(nl_langinfo(CODESET)) == HostSet::kUtf8; }

ConverterReuse::ConverterReuse() { ++t_reused.depth; }
ConverterReuse::~ConverterReuse() {
    ReusedConverters& reused = t_reused;
    if (--reused.depth == 0 && !reused.kept) CloseReused(reused);
}

bool IsAscii(const char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

bool ConvertsUnchanged(const char* to, const char* from, const char* bytes, size_t n) {
    char out[512];
    if (n > sizeof out) return false;
    Iconv cd(to, from);
    if (!cd.Usable()) return false;
    char* src = const_cast<char*>(bytes);
    size_t left = n;
    char* dst = out;
    size_t room = sizeof out;
    return iconv(cd.get(), &src, &left, &dst, &room) != static_cast<size_t>(-1) && left == 0 &&
           iconv(cd.get(), nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1) &&
           static_cast<size_t>(dst - out) == n && std::memcmp(out, bytes, n) == 0;
}

void AppendUtf8(unsigned long code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

size_t ValidUtf8Prefix(const char* p, size_t n) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        if (i + len > n) return i;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return i;
        i += len;
    }
    return n;
}

// Host text ends at its first zero byte, as a zero-terminated string does,
// even when the CString holds bytes beyond it.
EngineText::EngineText(const CString& host) {
    const char* p = host.GetString();
    size_t n = static_cast<size_t>(host.GetLength());
    // Short plain-ASCII text (names, expressions, small values) is the
    // common case: one look at its bytes settles both where it ends and
    // that it needs no conversion.
    if (n <= 64) {
        if (IsNonZeroAscii(p, n) && Classify(nl_langinfo(CODESET)) != HostSet::kOther) {
            m_data = p;
            m_size = n;
            return;
        }
    }
    Convert(p, ::strnlen(p, n));
}
EngineText::EngineText(const char* host, size_t length) { Convert(host, length); }

void EngineText::Convert(const char* host, size_t length) {
    const char* codeset = nl_langinfo(CODESET);
    HostSet set = Classify(codeset);
    if (set == HostSet::kKeepsAscii && IsAscii(host, length)) {
        m_data = host;
        m_size = length;
        return;
    }
    if (set == HostSet::kUtf8) {
        size_t valid = ValidUtf8Prefix(host, length);
        if (valid == length) {
            m_data = host;
            m_size = length;
            return;
        }
        // Repair: every byte that does not start a valid sequence becomes U+FFFD.
        m_storage.reserve(length + 8);
        size_t i = 0;
        while (i < length) {
            size_t run = ValidUtf8Prefix(host + i, length - i);
            m_storage.append(host + i, run);
            i += run;
            if (i < length) {
                m_storage += kReplacement;
                ++i;
            }
        }
    } else if (Converter toUtf8("UTF-8", codeset); toUtf8.Usable()) {
        RunIconv(toUtf8.get(), host, length, m_storage, kReplacement, [](const char*, size_t) { return size_t{1}; });
    } else {
        // A character set iconv does not know: keep ASCII, replace the rest.
        for (size_t i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(host[i]) < 0x80)
                m_storage += host[i];
            else
                m_storage += kReplacement;
        }
    }
    m_data = m_storage.data();
    m_size = m_storage.size();
}

void ToHost(std::string&& utf8, CString& out) {
    HostSet set = Classify(nl_langinfo(CODESET));
    if (set == HostSet::kUtf8 || (set == HostSet::kKeepsAscii && IsAscii(utf8.data(), utf8.size()))) {
        out = CString(std::move(utf8));
        return;
    }
    ToHost(utf8.data(), utf8.size(), out);
}

void ToHost(const char* utf8, size_t length, CString& out) {
    const char* codeset = nl_langinfo(CODESET);
    HostSet set = Classify(codeset);
    if (set == HostSet::kUtf8 || (set == HostSet::kKeepsAscii && IsAscii(utf8, length))) {
        out.SetString(utf8, static_cast<int>(length));
        return;
    }
    std::string converted;
    if (Converter fromUtf8(codeset, "UTF-8"); fromUtf8.Usable()) {
        RunIconv(fromUtf8.get(), utf8, length, converted, "?", Utf8SequenceLength);
    } else {
        for (size_t i = 0; i < length; i += Utf8SequenceLength(utf8 + i, length - i))
            converted += static_cast<unsigned char>(utf8[i]) < 0x80 ? utf8[i] : '?';
    }
    out.SetString(converted.data(), static_cast<int>(converted.size()));
}

}  // namespace korvan::engine
