// Booleans as the words "true" and "false".
#include "Korvan.h"

namespace {

constexpr char kTrue[] = "true";
constexpr char kFalse[] = "false";

// Compares with a lower-case word, folding only ASCII letters: the words are
// ASCII, and a locale-aware fold could make a non-ASCII byte match a letter.
bool EqualsIgnoringAsciiCase(const char* text, const char* lowerWord) {
    for (; *lowerWord != '\0'; ++text, ++lowerWord) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lowerWord) return false;
    }
    return *text == '\0';
}

}  // namespace

extern "C" int CvtBoolToString(bool value, CString& text) {
    // Hosts may pass any non-zero byte as true. Compilers assume a bool holds
    // 0 or 1 and fold tests on it (clang derives the word's length from that
    // bit), so the byte is read back through a volatile copy. An unoptimised
    // clang build still keeps only bit 0 on entry; a bool parameter allows no
    // more.
    volatile bool passed = value;
    const unsigned char byte = *reinterpret_cast<const volatile unsigned char*>(&passed);
    text = byte != 0 ? kTrue : kFalse;
    return 1;
}

// Only the two words, whole, are recognised; anything else (the empty text,
// surrounding blanks, "1", "yes") leaves `value` as the caller had it.
extern "C" int CvtStringToBool(CString text, bool& value) {
    if (EqualsIgnoringAsciiCase(text.GetString(), kTrue))
        value = true;
    else if (EqualsIgnoringAsciiCase(text.GetString(), kFalse))
        value = false;
    return 1;
}
