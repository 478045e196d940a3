// What XML takes as a name and as text: the parser's rules, checked on UTF-8.
#include <cstdint>
#include <cstring>

#include "engine/text/Text.h"

namespace korvan::engine {
namespace {

uint32_t Decode(const unsigned char*& p, const unsigned char* end) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    uint32_t cp = c & (0x3F >> extra);
    while (extra-- > 0 && p < end) cp = (cp << 6) | (*p++ & 0x3F);
    return cp;
}

bool IsNameStartChar(uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(uint32_t c) {
    if (IsNameStartChar(c)) return true;
    if (c < 0x80) return (c >= '0' && c <= '9') || c == '-' || c == '.';
    return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsNCName(const char* utf8, size_t length) {
    if (length == 0 || length > kMaxNameLength) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const auto* end = p + length;
    if (!IsNameStartChar(Decode(p, end))) return false;
    while (p < end)
        if (!IsNameChar(Decode(p, end))) return false;
    return true;
}

bool IsXmlText(const char* utf8, size_t length) {
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const auto* end = p + length;
    while (p < end) {
        // Eight printable ASCII bytes (0x20 to 0x7F) at a time, the bulk of
        // most text: a byte below 0x20 shows in (word - spaces) & ~word
        // (exactly for the lowest one), one of 0x80 or above in the word.
        if (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if (((word | ((word - kSpaces) & ~word)) & kHighBits) == 0) {
                p += 8;
                continue;
            }
        }
        unsigned char c = *p;
        if (c >= 0x20 && c < 0x80) {
            ++p;
            continue;
        }
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0A && c != 0x0D) return false;
            ++p;
            continue;
        }
        // U+FFFE and U+FFFF are the only non-characters valid UTF-8 can still hold.
        if (c == 0xEF && end - p >= 3 && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return false;
        Decode(p, end);
    }
    return true;
}

}  // namespace korvan::engine
