// Decimal text to integers, read as the C runtime's atoi family reads it:
// leading white space, one optional sign, then digits up to the first other
// character. Trailing text is ignored and text without digits reads as 0, so
// the only failure a caller sees is the empty text.
#include <limits>
#include <type_traits>

#include "Korvan.h"

namespace {

// The ASCII white space set, fixed rather than taken from isspace(), so the
// host's LC_CTYPE cannot change where a number starts.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The one parser for every width. Digits beyond T's range saturate to its
// minimum or maximum, as the platform runtime does, where a naive atoi would
// wrap or be undefined: an over-long number never reads as a small or
// opposite-signed one.
template <typename T>
T ParseDecimal(const char* text) {
    static_assert(std::is_integral<T>::value && std::is_signed<T>::value, "signed integers only");
    using Magnitude = typename std::make_unsigned<T>::type;

    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }

    // Two's complement reaches one further below zero than above it.
    const Magnitude limit = static_cast<Magnitude>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    Magnitude magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const Magnitude digit = static_cast<Magnitude>(*text - '0');
        if (magnitude > (limit - digit) / 10)
            return negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
        magnitude = static_cast<Magnitude>(magnitude * 10 + digit);
    }

    if (!negative) return static_cast<T>(magnitude);
    if (magnitude == limit) return std::numeric_limits<T>::min();
    return static_cast<T>(-static_cast<T>(magnitude));
}

}  // namespace

// A short is read as a 32-bit int and keeps the low 16 bits, so "65535"
// stores -1 and a saturated "99999999999" (0x7fffffff) stores -1 too.
extern "C" int CvtStringToShort(CString text, short& value) {
    if (text.IsEmpty()) return 0;
    const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(ParseDecimal<int32_t>(text.GetString())));
    value = static_cast<short>(low >= 0x8000u ? static_cast<int>(low) - 0x10000 : static_cast<int>(low));
    return 1;
}

extern "C" int CvtStringToLong(CString text, int32_t& value) {
    if (text.IsEmpty()) return 0;
    value = ParseDecimal<int32_t>(text.GetString());
    return 1;
}

extern "C" int CvtStringToInt64(CString text, int64_t& value) {
    if (text.IsEmpty()) return 0;
    value = ParseDecimal<int64_t>(text.GetString());
    return 1;
}
