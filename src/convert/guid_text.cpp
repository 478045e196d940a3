// GUIDs as the 36-character text form 8-4-4-4-12: Data1, Data2 and Data3 as
// numbers, most significant digit first, then the eight bytes of Data4 in
// order. Written in lower case; read in either case, nothing else accepted.
#include <cstdint>
#include <new>

#include "Korvan.h"

namespace {

constexpr int kTextLength = 36;
constexpr int kByteCount = 16;

bool IsHyphenPosition(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The bytes in text order, so formatting and parsing share one walk over the
// layout and the field byte order is fixed in these two functions alone.
void ToTextOrder(const GUID& guid, uint8_t bytes[kByteCount]) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.Data1 >> (24 - 8 * i));
    bytes[4] = static_cast<uint8_t>(guid.Data2 >> 8);
    bytes[5] = static_cast<uint8_t>(guid.Data2);
    bytes[6] = static_cast<uint8_t>(guid.Data3 >> 8);
    bytes[7] = static_cast<uint8_t>(guid.Data3);
    for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
}

GUID FromTextOrder(const uint8_t bytes[kByteCount]) {
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                 static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return guid;
}

// -1 for anything but 0-9, a-f, A-F. Written out rather than isxdigit() or
// sscanf("%x"), which follow the locale and accept signs, "0x" and blanks.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Every GUID has a text form, so this returns 0 only when memory for the
// text runs out (the text is then empty).
extern "C" int CvtGuidToString(GUID value, CString& text) try {
    static const char kDigits[] = "0123456789abcdef";
    uint8_t bytes[kByteCount];
    ToTextOrder(value, bytes);

    char out[kTextLength];
    int nibble = 0;
    for (int i = 0; i < kTextLength; ++i) {
        if (IsHyphenPosition(i)) {
            out[i] = '-';
        } else {
            const uint8_t byte = bytes[nibble / 2];
            out[i] = kDigits[nibble % 2 == 0 ? byte >> 4 : byte & 0x0f];
            ++nibble;
        }
    }
    text.SetString(out, kTextLength);
    return 1;
} catch (const std::bad_alloc&) {
    text.Empty();
    return 0;
}

// The whole text is checked before `value` is written, so a rejected text
// leaves the caller's GUID exactly as it was.
extern "C" int CvtStringToGuid(CString text, GUID& value) {
    const char* in = text.GetString();
    uint8_t bytes[kByteCount] = {};
    int nibble = 0;
    // Each position is checked before the next is read, and the terminating
    // zero matches neither a hyphen nor a digit, so a short text stops the
    // walk at its end.
    for (int i = 0; i < kTextLength; ++i) {
        if (IsHyphenPosition(i)) {
            if (in[i] != '-') return 0;
            continue;
        }
        const int digit = HexValue(in[i]);
        if (digit < 0) return 0;
        bytes[nibble / 2] = static_cast<uint8_t>(bytes[nibble / 2] << 4 | digit);
        ++nibble;
    }
    if (in[kTextLength] != '\0') return 0;
    value = FromTextOrder(bytes);
    return 1;
}
